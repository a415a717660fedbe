quarvel_add_fuzzer(quarvel_fuzz_pipe_frames "${CMAKE_CURRENT_SOURCE_DIR}/PipeFrameDecoderFuzz.cpp")
