// Where the module's traceback entries point: the driver's Python source,
// whose statements the module carries out by hand. An entry names the file,
// one of the two functions below and one of these lines.
#pragma once

#include <cstdint>

namespace fibre {

// What traceback entries show as the file: the source path with every
// separator written as two backslashes.
constexpr const char* kTracebackFileName =
    "src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py";

// The function of the entries of a failed exec, and of those of __init__.
constexpr const char* kExecFunctionName = "init zarvin.command.connection.telnet.switch.fibre";
constexpr const char* kInitFunctionName =
    "zarvin.command.connection.telnet.switch.fibre.FibreSwitch.__init__";

// The lines reported, each with the statement it stands for. Every step
// returns one of them (none for success), and only the functions at the top
// (the exec slot, the two bindings of __init__) turn it into an entry.
enum class SourceLine : int32_t {
    none = 0,  // success: nothing to report
    // Every exec step outside the module body.
    loading = 1,
    // from zarvin.command.connection.telnet.switch.switch import SwitchBase
    import_switch_base = 11,
    // from zarvin.config.enum import CommandType
    import_command_type = 12,
    // class FibreSwitch(SwitchBase):
    class_statement = 15,
    //     command_type = CommandType.FIBRE_SWITCH
    command_type = 16,
    //     def __init__(self, ip, username, password, **kwargs):
    // Reported by the module body, which makes and stores the function
    // object, and by argument binding; also the constructor's first line.
    def_init = 18,
    //         super(FibreSwitch, self).__init__(ip, username, password, **kwargs)
    super_init = 19,
    //         wait_str_map = {"PPS": ".*#.*"}
    wait_str_map = 22,
    //         self.wait_str = wait_str_map.get(kwargs.get("model"), ".*#.*")
    wait_str = 24,
};

constexpr int32_t line_number(SourceLine line) noexcept { return static_cast<int32_t>(line); }

}  // namespace fibre
