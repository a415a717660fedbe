# Bridge::invoke with arbitrary method names and payload texts.
quarvel_add_fuzzer(quarvel_fuzz_bridge_invoke "${CMAKE_CURRENT_SOURCE_DIR}/BridgeInvokeFuzz.cpp")
