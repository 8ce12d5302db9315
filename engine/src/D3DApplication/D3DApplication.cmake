# Subsystem 3: the application framework (window, device, loop, power), and
# subsystem 7: the screensaver application on top of it.
target_sources(engine PRIVATE
  src/D3DApplication/D3DApplication.cpp
  src/D3DApplication/D3DHelpers.cpp
  src/D3DApplication/DesktopRendering.cpp
  src/D3DApplication/DeviceCreation.cpp
  src/D3DApplication/CrashHandler.cpp
  src/D3DApplication/DirectInputMouse.cpp
  src/D3DApplication/ErrorReportMail.cpp
  src/D3DApplication/GoogleAnalytics4.cpp
  src/D3DApplication/HttpRequest.cpp
  src/D3DApplication/MainLoop.cpp
  src/D3DApplication/Power.cpp
  src/D3DApplication/ScreensaverAnalytics.cpp
  src/D3DApplication/ScreensaverApp.cpp
  src/D3DApplication/ScreensaverDevice.cpp
  src/D3DApplication/ScreensaverInput.cpp
  src/D3DApplication/ScreensaverOverlay.cpp
  src/D3DApplication/ScreensaverSeams.cpp
  src/D3DApplication/ScreensaverSettings.cpp
  src/D3DApplication/ScreensaverSound.cpp
  src/D3DApplication/ScreensaverWallpaper.cpp
  src/D3DApplication/Testing.cpp)

# The crash report mail goes out through libcurl.
find_package(CURL REQUIRED)
target_link_libraries(engine PRIVATE CURL::libcurl)
