# tcmu-cdrw, static: the emulated CD-RW served to the Linux guest through
# TCMU, for every tier that boots the guest (the Linux tier in the host
# build, Wine in the guest beside the Windows build). EMUPC is the target
# that carries the emulated PC's drive command layer.
function(cdrw_add_tcmu_cdrw emupc)
    set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    add_executable(tcmu-cdrw ${here}/tcmu_cdrw.cpp ${here}/tcmu_ring.c)
    target_link_libraries(tcmu-cdrw PRIVATE ${emupc})
    target_link_options(tcmu-cdrw PRIVATE -static)
endfunction()
