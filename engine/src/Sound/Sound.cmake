# Subsystem 6: sound and music.
find_package(PkgConfig REQUIRED)
pkg_check_modules(AEROLUME_VORBISFILE REQUIRED IMPORTED_TARGET GLOBAL vorbisfile vorbis ogg)
target_sources(engine PRIVATE
  src/Sound/DirectShowObject.cpp
  src/Sound/DirectSoundStream.cpp
  src/Sound/MusicPlayer.cpp
  src/Sound/OggStream.cpp
  src/Sound/Playlist.cpp
  src/Sound/Sound.cpp
  src/Sound/SoundObject.cpp
  src/Sound/SoundReaders.cpp
  src/Sound/SoundServices.cpp)
target_link_libraries(engine PRIVATE PkgConfig::AEROLUME_VORBISFILE)
