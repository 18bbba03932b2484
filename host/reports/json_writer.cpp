// SPDX-License-Identifier: MIT
#include "json_writer.h"

namespace qorbasic {
namespace host {
namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 where the
// bytes there are not one.
std::size_t utf8Length(const std::string &text, std::size_t at) {
    // Read as unsigned, since a plain char may be signed and would then compare below 0x80 for
    // these bytes.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned least = 0;
    // C0 and C1 could start only overlong forms, and F5 and up only points past U+10FFFF, so
    // neither is taken as a lead; nor is a continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    unsigned point = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // `least` refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
    return point < least || point > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

void JsonWriter::newLine() {
    if (oneLine_) {
        return;
    }
    out_ << '\n';
    for (std::size_t i = 0; i < empty_.size(); ++i) {
        out_ << "  ";
    }
}

void JsonWriter::separate() {
    // key() has already written the comma and the line for this member, so its value follows
    // directly and the flag is used up.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) {
        return;
    }
    if (!empty_.back()) {
        out_ << ',';
    }
    empty_.back() = false;
    newLine();
}

void JsonWriter::open(char bracket) {
    // Runs before the push, so that it marks the enclosing object or array as filled, not the new
    // one.
    separate();
    out_ << bracket;
    empty_.push_back(true);
}

void JsonWriter::close(char bracket) {
    // Needs an open() before it. The pop comes before the new line, so the bracket is indented as
    // its parent's members are; with no members it follows at once, as in `[]`.
    const bool none = empty_.back();
    empty_.pop_back();
    if (!none) {
        newLine();
    }
    out_ << bracket;
    // The outermost bracket ends its line even in the one-line form, so documents written one
    // after another stay a line each.
    if (empty_.empty()) {
        out_ << '\n';
    }
}

void JsonWriter::key(const char *name) {
    separate();
    quoted(name);
    out_ << (oneLine_ ? ":" : ": ");
    afterKey_ = true;
}

void JsonWriter::quoted(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    out_ << '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out_ << '\\' << text[i];
        } else if (byte == '\n') {
            out_ << "\\n";
        } else if (byte == '\t') {
            out_ << "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out_ << "\\u00" << hex[byte >> 4] << hex[byte & 0xF];
        } else if (byte < 0x80) {
            out_ << text[i];
        } else {
            const std::size_t length = utf8Length(text, i);
            // Only the one byte is replaced and reading goes on at the next, so a broken sequence
            // may give several U+FFFD, and good text after it is kept.
            if (length == 0) {
                out_ << "\\ufffd";
                ++i;
                continue;
            }
            out_.write(text.data() + i, static_cast<std::streamsize>(length));
            i += length;
            continue;
        }
        ++i;
    }
    out_ << '"';
}

void JsonWriter::value(const std::string &text) {
    separate();
    quoted(text);
}

void JsonWriter::value(std::uint64_t number) {
    separate();
    out_ << number;
}

void JsonWriter::value(std::int64_t number) {
    separate();
    out_ << number;
}

void JsonWriter::value(bool flag) {
    separate();
    out_ << (flag ? "true" : "false");
}

void JsonWriter::null() {
    separate();
    out_ << "null";
}

}  // namespace host
}  // namespace qorbasic
