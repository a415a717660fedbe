# Audio decoding through the Bridge: time and peak memory for five minutes of FLAC and mp3.
quarvel_add_benchmark(quarvel_decode_audio_bench "${CMAKE_CURRENT_SOURCE_DIR}/DecodeAudioBench.cpp")
