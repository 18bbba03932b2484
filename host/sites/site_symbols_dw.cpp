// SPDX-License-Identifier: MIT
// The symboliser over elfutils' libdw: functions from the symbol table,
// files and lines from the line table, and the functions inlined at a call
// from the DWARF scopes around it.
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "site_symbols.h"

namespace qorbasic {
namespace host {
namespace {

// A C++ name demangled, or the name itself.
std::string demangled(const char *name) {
    if (name == nullptr) {
        return std::string();
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The name of a function's scope, following the DWARF links from an inlined
// or out-of-line copy to the declaration that names it.
std::string functionName(Dwarf_Die *scope) {
    Dwarf_Attribute attribute;
    for (const unsigned name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(scope, name, &attribute) != nullptr) {
            return demangled(dwarf_formstring(&attribute));
        }
    }
    if (dwarf_attr_integrate(scope, DW_AT_name, &attribute) != nullptr) {
        const char *name = dwarf_formstring(&attribute);
        return name != nullptr ? name : "";
    }
    return std::string();
}

// Every module recorded so far, reported to one libdw session at its bias.
class Session {
public:
    Session() : dwfl_(dwfl_begin(&callbacks), dwfl_end) {}

    Dwfl_Module *moduleOf(const RecordedFrame &frame, const RecordedModule &module) {
        if (!dwfl_) {
            return nullptr;
        }
        const auto known = modules_.find(frame.module);
        if (known != modules_.end()) {
            return known->second;
        }
        dwfl_report_begin_add(dwfl_.get());
        Dwfl_Module *reported = dwfl_report_elf(dwfl_.get(), module.path.c_str(),
                                                module.path.c_str(), -1, module.bias, true);
        dwfl_report_end(dwfl_.get(), nullptr, nullptr);
        modules_.emplace(frame.module, reported);
        return reported;
    }

private:
    static const Dwfl_Callbacks callbacks;
    std::unique_ptr<Dwfl, void (*)(Dwfl *)> dwfl_;
    std::map<std::uint32_t, Dwfl_Module *> modules_;
};

const Dwfl_Callbacks Session::callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                           dwfl_offline_section_address, nullptr};

Session &session() {
    static Session *const theSession = new Session;
    return *theSession;
}

// `name` as a path an editor opens: a name the unit's debug information
// gives relative to its compilation directory (as clang writes them) is
// joined to that directory.
std::string pathIn(Dwarf_Die *unit, const char *name) {
    if (name == nullptr || name[0] == '\0') {
        return std::string();
    }
    Dwarf_Attribute attribute;
    const char *directory = name[0] == '/' ? nullptr
                            : dwarf_attr(unit, DW_AT_comp_dir, &attribute) != nullptr
                                ? dwarf_formstring(&attribute)
                                : nullptr;
    return directory != nullptr ? std::string(directory) + '/' + name : std::string(name);
}

// The file a call-file attribute names in the unit `unit`.
std::string callFile(Dwarf_Die *unit, Dwarf_Die *scope) {
    Dwarf_Attribute attribute;
    Dwarf_Word index = 0;
    Dwarf_Files *files = nullptr;
    std::size_t count = 0;
    if (dwarf_attr(scope, DW_AT_call_file, &attribute) == nullptr ||
        dwarf_formudata(&attribute, &index) != 0 || dwarf_getsrcfiles(unit, &files, &count) != 0 ||
        index >= count) {
        return std::string();
    }
    return pathIn(unit, dwarf_filesrc(files, index, nullptr, nullptr));
}

unsigned callLine(Dwarf_Die *scope) {
    Dwarf_Attribute attribute;
    Dwarf_Word line = 0;
    if (dwarf_attr(scope, DW_AT_call_line, &attribute) == nullptr ||
        dwarf_formudata(&attribute, &line) != 0) {
        return 0;
    }
    return static_cast<unsigned>(line);
}

// The compilation unit whose code holds `pc`. Found by the address ranges
// table where the module has one, else by asking each unit (clang writes
// no such table by default).
Dwarf_Die *unitOf(Dwfl_Module *module, Dwarf_Addr pc, Dwarf_Addr *bias) {
    // The table may cover only some units (those of gcc in a program that
    // clang compiled too), and name one of them for an address of another.
    if (Dwarf_Die *unit = dwfl_module_addrdie(module, pc, bias)) {
        if (dwarf_haspc(unit, pc - *bias) > 0) {
            return unit;
        }
    }
    Dwarf_Die *unit = nullptr;
    while ((unit = dwfl_module_nextcu(module, unit, bias)) != nullptr) {
        if (dwarf_haspc(unit, pc - *bias) > 0) {
            return unit;
        }
    }
    return nullptr;
}

bool isFunction(int tag) {
    return tag == DW_TAG_inlined_subroutine || tag == DW_TAG_subprogram;
}

// The function scopes around `pc`, inlined or not, innermost first, as
// the debug information nests them: each inlined call inside the scope it
// was inlined into, up to the function whose code this is. (The scopes
// dwarf_getscopes gives past the first inlined call are those of the
// inlined function's own definition, not its callers'.)
std::vector<Dwarf_Die> scopesByLibdw(Dwarf_Die *unit, Dwarf_Addr pc) {
    std::vector<Dwarf_Die> functions;
    Dwarf_Die *scopes = nullptr;
    const int count = dwarf_getscopes(unit, pc, &scopes);
    int innermost = 0;
    while (innermost < count && !isFunction(dwarf_tag(&scopes[innermost]))) {
        ++innermost;
    }
    if (innermost < count) {
        Dwarf_Die function = scopes[innermost];
        std::free(scopes);
        scopes = nullptr;
        const int around = dwarf_getscopes_die(&function, &scopes);
        for (int i = 0; i < around; ++i) {
            if (isFunction(dwarf_tag(&scopes[i]))) {
                functions.push_back(scopes[i]);
            }
        }
    }
    std::free(scopes);
    return functions;
}

bool hasAddress(Dwarf_Die *die) {
    return dwarf_hasattr(die, DW_AT_low_pc) != 0 || dwarf_hasattr(die, DW_AT_ranges) != 0;
}

// The scopes without an address of their own that may hold code: clang
// nests a function's definition in its namespace or class.
bool holdsDefinitions(int tag) {
    return tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
           tag == DW_TAG_union_type;
}

// Appends to `functions`, outermost first, the function scopes among the
// children of `parent` (and theirs) whose code holds `pc`; true if a child
// with an address held it.
bool searchChildren(Dwarf_Die *parent, Dwarf_Addr pc, std::vector<Dwarf_Die> *functions,
                    unsigned depth) {
    Dwarf_Die child;
    if (depth > 64 || dwarf_child(parent, &child) != 0) {
        return false;
    }
    do {
        const int tag = dwarf_tag(&child);
        if (hasAddress(&child)) {
            if (dwarf_haspc(&child, pc) > 0) {
                if (isFunction(tag)) {
                    functions->push_back(child);
                }
                searchChildren(&child, pc, functions, depth + 1);
                return true;
            }
        } else if (holdsDefinitions(tag) && dwarf_haschildren(&child) != 0 &&
                   searchChildren(&child, pc, functions, depth + 1)) {
            return true;
        }
    } while (dwarf_siblingof(&child, &child) == 0);
    return false;
}

// The function scopes around `pc`, innermost first: as libdw finds them,
// or where it finds none (a definition inside a namespace, as clang writes
// it), by a search of the unit's tree.
std::vector<Dwarf_Die> functionScopes(Dwarf_Die *unit, Dwarf_Addr pc) {
    std::vector<Dwarf_Die> functions = scopesByLibdw(unit, pc);
    if (functions.empty()) {
        searchChildren(unit, pc, &functions, 0);
        std::reverse(functions.begin(), functions.end());
    }
    return functions;
}

// The frame at `pc` as the line table gives it, named as the symbol table
// names its function where `named` or where the line table knows no file;
// its unit and the unit's bias in *unit and *bias (null where there is
// none).
SiteFrame lineAt(const RecordedFrame &frame, const RecordedModule &module, Dwarf_Addr pc,
                 bool named, Dwarf_Die **unit, Dwarf_Addr *bias) {
    SiteFrame innermost{module.path, pc - module.bias, "", "", 0};
    *unit = nullptr;
    Dwfl_Module *found = session().moduleOf(frame, module);
    if (found == nullptr) {
        return innermost;
    }
    *unit = unitOf(found, pc, bias);
    if (Dwarf_Line *line = *unit != nullptr ? dwarf_getsrc_die(*unit, pc - *bias) : nullptr) {
        int number = 0;
        innermost.file = pathIn(*unit, dwarf_linesrc(line, nullptr, nullptr));
        innermost.line =
            dwarf_lineno(line, &number) == 0 && number > 0 ? static_cast<unsigned>(number) : 0;
    }
    if (named || innermost.file.empty()) {
        innermost.function = demangled(dwfl_module_addrname(found, pc));
    }
    return innermost;
}

}  // namespace

SiteFrame symboliseLine(const RecordedFrame &frame, const RecordedModule &module) {
    Dwarf_Die *unit = nullptr;
    Dwarf_Addr bias = 0;
    return lineAt(frame, module, frame.address - 1, false, &unit, &bias);
}

std::vector<SiteFrame> symbolise(const RecordedFrame &frame, const RecordedModule &module) {
    // The address of the call instruction, not of the one after it.
    const Dwarf_Addr pc = frame.address - 1;
    Dwarf_Die *unit = nullptr;
    Dwarf_Addr bias = 0;
    const SiteFrame innermost = lineAt(frame, module, pc, true, &unit, &bias);
    std::vector<Dwarf_Die> scopes;
    if (unit != nullptr) {
        scopes = functionScopes(unit, pc - bias);
    }
    std::vector<SiteFrame> frames;
    SiteFrame at = innermost;
    bool reachedFunction = false;
    for (std::size_t i = 0; i < scopes.size() && !reachedFunction; ++i) {
        const int tag = dwarf_tag(&scopes[i]);
        // The function itself as the symbol table names it, in full; an
        // inlined one as its debug information does.
        const std::string name = functionName(&scopes[i]);
        if (!name.empty() && (tag == DW_TAG_inlined_subroutine || at.function.empty())) {
            at.function = name;
        }
        frames.push_back(at);
        reachedFunction = tag == DW_TAG_subprogram;
        // The inlined function was called from the scope around it, there.
        at.function = innermost.function;
        at.file = callFile(unit, &scopes[i]);
        at.line = callLine(&scopes[i]);
    }
    if (!reachedFunction) {
        // No scope of the function itself: the symbol table's name for it.
        frames.push_back(at);
    }
    return frames;
}

}  // namespace host
}  // namespace qorbasic
