list(APPEND QUARVEL_SOURCES
  src/audition/SoundFontBank.cpp
  src/audition/AuditionEngine.cpp)
