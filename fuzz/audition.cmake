quarvel_add_fuzzer(quarvel_fuzz_soundfont_bank "${CMAKE_CURRENT_SOURCE_DIR}/SoundFontBankFuzz.cpp")
