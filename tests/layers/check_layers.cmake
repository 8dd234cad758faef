# Lists every include that points up or sideways. The rules it keeps, in
# words: docs/layout-and-layers.md#the-layer-rules. Here they are tables:
# the floors of the logic and of the shared port folders by rank, what of
# the logic a shared folder may name, and who may include the emulated PC.
set(layer_rank_shared 1)
set(layer_rank_ide 2)
set(layer_rank_atapi 3)
set(layer_rank_discovery 4)
set(layer_rank_image 4)
set(layer_rank_control 5)
set(logic_layers shared ide atapi discovery image control)
set(shared_port_rank_common 1)
set(shared_port_rank_hosted 2)
set(shared_port_rank_passthrough 3)
# The seam between the logic and a program that carries the packets another
# way: every function such a program supplies in the IDE link's stead.
set(link_contract atapi/link.h)
# The pass-through core is that link for the ports whose system carries the
# packets: it defines the link contract, so it includes it, the drive table
# it fills (discovery/discovery.h), the transfer state and command names it
# carries (shared/progress.h, atapi/catalogue.h, image/upgrade_page.h) and
# the end of the run it calls on an interruption (control/sequence.h) and
# the image file the utility chose, which a dry run's copy never overwrites
# (control/startup.h); nothing else of the logic.
set(shared_port_logic_passthrough
    ${link_contract} discovery/discovery.h shared/progress.h atapi/catalogue.h
    image/upgrade_page.h control/sequence.h control/startup.h)
set(ports_with_emupc host)
set(emupc_drive_model emupc/scsi_cdrw.h)
# The pass-through core's dry run answers with a copy of the drive: the
# emulated drive's command layer, and nothing else of the emulated PC.
set(shared_port_emupc_passthrough ${emupc_drive_model})
# The command line as the host programs read theirs: the one option reader
# (tools/options), and nothing else of the tools.
set(shared_port_tools_passthrough tools/options/options.h)
# Headers the build writes, found in no folder of the tree: the program's
# version, which the ports show and the logic never does.
set(generated_headers cdrw_version.h)

# The file `name` included from `source` stands for, relative to the tree:
# beside the source when it is there, as the compiler looks first, otherwise
# below the top of the tree, the one include folder.
function(resolve_include source name out)
    get_filename_component(source_dir ${source} DIRECTORY)
    get_filename_component(beside ${SOURCE_DIR}/${source_dir}/${name} ABSOLUTE)
    if(EXISTS ${beside} OR name MATCHES "^\\.")
        set(target ${beside})
    else()
        get_filename_component(target ${SOURCE_DIR}/${name} ABSOLUTE)
    endif()
    file(RELATIVE_PATH target ${SOURCE_DIR} ${target})
    set(${out} ${target} PARENT_SCOPE)
endfunction()

# The sources below `folder`, relative to the tree.
function(sources_below folder out)
    file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h
         ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.S)
    list(FILTER found EXCLUDE REGEX "/node_modules/")
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The includes of `source`: the <system> ones by name in `system_includes`,
# the quoted ones resolved in `targets`.
macro(read_includes source)
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include")
    set(system_includes "")
    set(generated_includes "")
    set(targets "")
    foreach(line ${lines})
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)")
            continue()
        endif()
        set(name ${CMAKE_MATCH_2})
        list(FIND generated_headers "${name}" generated)
        if(CMAKE_MATCH_1 STREQUAL "<")
            list(APPEND system_includes ${name})
        elseif(NOT generated EQUAL -1)
            list(APPEND generated_includes ${name})
        else()
            resolve_include(${source} ${name} target)
            list(APPEND targets ${target})
        endif()
    endforeach()
endmacro()

# The violation of `source` including `target` when floor `to` of the ranks
# `<prefix><floor>` does not stand below floor `from`: `outside` when `to` is
# none of those floors.
macro(judge_floor prefix from to from_name to_name outside)
    if(NOT DEFINED ${prefix}${to})
        list(APPEND violations "${source}: includes ${target}, ${outside}")
    elseif(NOT ${prefix}${to} LESS ${prefix}${from})
        list(APPEND violations "${source}: includes ${target}, and ${to_name} is not below ${from_name}")
    endif()
endmacro()

set(violations "")

# The logic.
foreach(layer ${logic_layers})
    sources_below(${layer} sources)
    foreach(source ${sources})
        read_includes(${source})
        foreach(name ${system_includes})
            list(APPEND violations "${source}: includes <${name}>, but the logic reaches the machine only through platform/platform.h")
        endforeach()
        foreach(name ${generated_includes})
            list(APPEND violations "${source}: includes ${name}, which the build writes for the ports, not for the logic")
        endforeach()
        foreach(target ${targets})
            if(target STREQUAL "platform/platform.h")
                continue()
            endif()
            string(REGEX MATCH "^[^/]+" target_layer ${target})
            if(target_layer STREQUAL layer)
                continue()
            endif()
            if(target MATCHES "^ports/")
                list(APPEND violations "${source}: includes ${target}, a port's file: the logic knows the ports only through platform/platform.h")
            else()
                judge_floor(layer_rank_ ${layer} ${target_layer} ${layer}/ ${target_layer}/
                            "which is not part of the utility's logic")
            endif()
        endforeach()
    endforeach()
endforeach()

# The ports and the folders they share.
file(GLOB port_folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/ports ${SOURCE_DIR}/ports/*)
foreach(folder ${port_folders})
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/ports/${folder})
        continue()
    endif()
    sources_below(ports/${folder} sources)
    foreach(source ${sources})
        read_includes(${source})
        foreach(target ${targets})
            string(REGEX MATCH "^[^/]+" target_top ${target})
            set(target_port "")
            if(target MATCHES "^ports/([^/]+)/")
                set(target_port ${CMAKE_MATCH_1})
            endif()
            if(target STREQUAL "platform/platform.h" OR target_port STREQUAL folder)
                continue()
            endif()
            if(DEFINED shared_port_rank_${folder})
                if(DEFINED shared_port_logic_${folder})
                    list(FIND shared_port_logic_${folder} ${target} named)
                    if(NOT named EQUAL -1)
                        continue()
                    endif()
                endif()
                if(DEFINED shared_port_emupc_${folder}
                   AND target STREQUAL shared_port_emupc_${folder})
                    continue()
                endif()
                if(DEFINED shared_port_tools_${folder}
                   AND target STREQUAL shared_port_tools_${folder})
                    continue()
                endif()
                judge_floor(shared_port_rank_ ${folder} "${target_port}" ports/${folder}/
                            ports/${target_port}/
                            "but ports/${folder}/ is shared by the ports and includes only platform/platform.h and the shared folders below it")
                continue()
            endif()
            if(DEFINED shared_port_rank_${target_port} OR DEFINED layer_rank_${target_top})
                continue()
            endif()
            if(NOT target_port STREQUAL "")
                list(APPEND violations "${source}: includes ${target}, another port's file: what two ports share belongs in ports/common/ or ports/hosted/")
            elseif(target_top STREQUAL "emupc")
                list(FIND ports_with_emupc ${folder} with_emupc)
                if(with_emupc EQUAL -1 AND NOT source MATCHES "^ports/${folder}/tests/"
                   AND NOT target STREQUAL emupc_drive_model)
                    list(APPEND violations "${source}: includes ${target}, but only the host program runs on the emulated PC")
                endif()
            elseif(target MATCHES "^tests/support/" AND source MATCHES "^ports/${folder}/tests/")
                continue()
            else()
                list(APPEND violations "${source}: includes ${target}, which is neither the port's own, shared by the ports, the logic nor the interface")
            endif()
        endforeach()
    endforeach()
endforeach()

# Everything else: no port's file. A build tree inside the source tree is
# none of it.
file(GLOB top_folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(REMOVE_ITEM top_folders ports fuzz tests ${logic_layers})
foreach(folder ${top_folders})
    file(GLOB caches ${SOURCE_DIR}/${folder}/CMakeCache.txt ${SOURCE_DIR}/${folder}/*/CMakeCache.txt)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder MATCHES "^\\." OR caches)
        continue()
    endif()
    sources_below(${folder} sources)
    foreach(source ${sources})
        read_includes(${source})
        foreach(target ${targets})
            if(target MATCHES "^ports/")
                list(APPEND violations "${source}: includes ${target}, a port's file: only ports/, fuzz/ and tests/ include the ports")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    string(REPLACE ";" "\n  " violations "${violations}")
    message(FATAL_ERROR "includes against the layering:\n  ${violations}")
endif()
