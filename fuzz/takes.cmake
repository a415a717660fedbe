# Takes and file exchange: audio decoding through the Bridge, and take names that must never
# reach outside the takes folder.
quarvel_add_fuzzer(quarvel_fuzz_decode_audio "${CMAKE_CURRENT_SOURCE_DIR}/DecodeAudioFuzz.cpp")
quarvel_add_fuzzer(quarvel_fuzz_take_names "${CMAKE_CURRENT_SOURCE_DIR}/TakeNamesFuzz.cpp")
