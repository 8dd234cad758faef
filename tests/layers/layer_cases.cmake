# Runs check_layers.cmake on one small tree per case: a single include in a
# single file, and what the check must say of it.
set(cases
    # file                  include                 verdict: ok or a part of the message
    # The logic, with includes beside the file and from the top of the tree.
    "ide/a.cpp|../atapi/b.h|atapi/ is not below ide/"
    "shared/a.h|../ide/b.h|ide/ is not below shared/"
    "discovery/a.cpp|../image/b.h|image/ is not below discovery/"
    "image/a.cpp|../control/startup.h|control/ is not below image/"
    "image/a.cpp|../emupc/hw.h|not part of the utility's logic"
    "shared/a.h|<cstdio>|includes <cstdio>"
    "shared/progress.cpp|../control/startup.h|control/ is not below shared/"
    "shared/progress.h|../atapi/b.h|atapi/ is not below shared/"
    "shared/a.h|control/startup.h|control/ is not below shared/"
    "control/a.cpp|ports/host/machine.h|a port's file"
    "control/a.cpp|../ports/common/format.h|a port's file"
    "control/a.cpp|../discovery/b.h|ok"
    "image/a.cpp|../ide/b.h|ok"
    "ide/a.cpp|../shared/b.h|ok"
    "atapi/a.cpp|../shared/progress.h|ok"
    "atapi/a.cpp|shared/progress.h|ok"
    "shared/progress.cpp|progress.h|ok"
    "atapi/a.cpp|b.h|ok"
    # The ports.
    "ports/linux/a.cpp|ports/host/machine.h|another port's file"
    "ports/pc/a.cpp|../dos/dos_runtime.h|another port's file"
    "ports/linux/a.cpp|emupc/machine.h|only the host program runs on the emulated PC"
    "ports/linux/a.cpp|emupc/ide_channel.h|only the host program runs on the emulated PC"
    "ports/linux/a.cpp|emupc/scsi_cdrw.h|ok"
    "ports/common/a.cpp|cdrw_version.h|ok"
    "control/a.cpp|cdrw_version.h|which the build writes for the ports"
    "ports/dos/a.cpp|tests/support/b.h|neither the port's own"
    "ports/windows/tests/a.cpp|tests/support/b.h|ok"
    "ports/windows/tests/a.cpp|tests/e2e/b.h|neither the port's own"
    "ports/host/a.cpp|emupc/machine.h|ok"
    "ports/linux/tests/a.cpp|emupc/machine.h|ok"
    "ports/linux/a.cpp|ports/hosted/process.h|ok"
    "ports/dos/a.cpp|ports/common/format.h|ok"
    "ports/linux/a.cpp|atapi/link.h|ok"
    "ports/pc/a.cpp|pc_cpu.h|ok"
    "ports/linux/a.cpp|<sys/ioctl.h>|ok"
    # The folders the ports share.
    "ports/common/a.cpp|ports/hosted/process.h|ports/hosted/ is not below ports/common/"
    "ports/common/a.cpp|shared/progress.h|includes only platform/platform.h"
    "ports/hosted/a.cpp|ports/host/machine.h|includes only platform/platform.h"
    "ports/hosted/a.cpp|ports/common/screen.h|ok"
    "ports/hosted/a.cpp|<cstdio>|ok"
    "ports/hosted/a.cpp|ports/passthrough/core.h|ports/passthrough/ is not below ports/hosted/"
    "ports/common/a.cpp|atapi/link.h|includes only platform/platform.h"
    "ports/passthrough/a.cpp|atapi/link.h|ok"
    "ports/passthrough/a.cpp|control/sequence.h|ok"
    "ports/passthrough/a.cpp|ports/hosted/process.h|ok"
    "ports/passthrough/a.cpp|ide/taskfile.h|includes only platform/platform.h"
    "ports/passthrough/a.cpp|atapi/transport.h|includes only platform/platform.h"
    "ports/passthrough/a.cpp|image/container.h|includes only platform/platform.h"
    "ports/passthrough/a.cpp|ports/linux/sg_state.h|includes only platform/platform.h"
    "ports/passthrough/a.cpp|emupc/scsi_cdrw.h|ok"
    "ports/passthrough/a.cpp|emupc/machine.h|includes only platform/platform.h"
    "ports/passthrough/a.cpp|tools/options/options.h|ok"
    "ports/passthrough/a.cpp|tools/cdrwfw/report.h|includes only platform/platform.h"
    "ports/windows/a.cpp|ports/passthrough/carrier.h|ok"
    "ports/windows/a.cpp|ports/linux/sg_wire.h|another port's file"
    # Everything else.
    "emupc/a.cpp|ports/host/machine.h|only ports/, fuzz/ and tests/ include the ports"
    "tools/cdrwfw/a.cpp|../../ports/common/format.h|only ports/, fuzz/ and tests/"
    "platform/a.h|ports/pc/pc_cpu.h|only ports/, fuzz/ and tests/"
    "fuzz/harness/a.cpp|ports/host/machine.h|ok"
    "tests/e2e/a.cpp|ports/hosted/terminal_console.h|ok")

set(failed "")
set(index 0)
foreach(case ${cases})
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 file)
    list(GET fields 1 name)
    list(GET fields 2 verdict)
    math(EXPR index "${index} + 1")
    set(tree ${WORK_DIR}/case${index})
    file(REMOVE_RECURSE ${tree})
    file(WRITE ${tree}/platform/platform.h "#pragma once\n")
    if(name MATCHES "^<")
        file(WRITE ${tree}/${file} "#include ${name}\n")
    else()
        file(WRITE ${tree}/${file} "#include \"platform/platform.h\"\n#include \"${name}\"\n")
        # The included file where the compiler finds it: beside the file for
        # a name of its own folder or one that starts with "..", otherwise
        # from the top of the tree.
        get_filename_component(file_dir ${file} DIRECTORY)
        if(name MATCHES "^\\." OR NOT name MATCHES "/")
            file(WRITE ${tree}/${file_dir}/${name} "#pragma once\n")
        else()
            file(WRITE ${tree}/${name} "#pragma once\n")
        endif()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
    if(verdict STREQUAL "ok")
        if(NOT result EQUAL 0)
            list(APPEND failed "${file} including ${name} was refused: ${output}")
        endif()
    elseif(result EQUAL 0)
        list(APPEND failed "${file} including ${name} passed")
    else()
        string(FIND "${output}" "${verdict}" at)
        if(at EQUAL -1)
            list(APPEND failed "${file} including ${name}: no '${verdict}' in: ${output}")
        endif()
    endif()
endforeach()

if(failed)
    string(REPLACE ";" "\n  " failed "${failed}")
    message(FATAL_ERROR "the layering check judged wrongly:\n  ${failed}")
endif()
