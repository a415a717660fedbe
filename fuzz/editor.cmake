quarvel_add_fuzzer(quarvel_fuzz_package_reader "${CMAKE_CURRENT_SOURCE_DIR}/PackageReaderFuzz.cpp")
