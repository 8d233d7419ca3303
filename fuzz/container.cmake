# Container fuzz targets: hostile bytes opened, read and edited as a container.
foreach(_target container_open container_open_password container_edit container_modern)
  partexa_add_fuzzer(fuzz_${_target}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${_target}.cc
    LIBS partexa_container
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_target}
    RUNS 1500)
endforeach()
