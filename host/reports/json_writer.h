// SPDX-License-Identifier: MIT
// A small writer of JSON text, laid out two spaces an indent or on one
// line: what the reports' JSON and SARIF forms are written with.
#ifndef QORBASIC_HOST_JSON_WRITER_H
#define QORBASIC_HOST_JSON_WRITER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace qorbasic {
namespace host {

class JsonWriter {
public:
    // `oneLine`: the whole document on one line, as JSON Lines has it.
    explicit JsonWriter(std::ostream &out, bool oneLine = false) : out_(out), oneLine_(oneLine) {}

    // Starts an object or an array: as a value, or after key() as a member's.
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // The name of the next member of the object open.
    void key(const char *name);

    // A value: in the array open, or as the member key() named.
    // A string is written as UTF-8; a byte that is not part of UTF-8 is
    // written as U+FFFD.
    void value(const std::string &text);
    void value(const char *text) { value(std::string(text)); }
    void value(std::uint64_t number);
    void value(std::int64_t number);
    // Any other integer.
    template <typename Integer, typename = std::enable_if_t<std::is_integral<Integer>::value &&
                                                            !std::is_same<Integer, bool>::value>>
    void value(Integer number) {
        if (std::is_signed<Integer>::value) {
            value(static_cast<std::int64_t>(number));
        } else {
            value(static_cast<std::uint64_t>(number));
        }
    }
    void value(bool flag);
    void null();

    // key(name), then value(given).
    template <typename Value>
    void field(const char *name, const Value &given) {
        key(name);
        value(given);
    }

private:
    // Before a value or an opening: a comma and a new line where the
    // array open has one before it; nothing after a key.
    void separate();
    void open(char bracket);
    void close(char bracket);
    void newLine();
    void quoted(const std::string &text);

    std::ostream &out_;
    std::vector<bool> empty_;  // for each object or array open: none of its members yet
    bool oneLine_;
    bool afterKey_ = false;
};

}  // namespace host
}  // namespace qorbasic

#endif
