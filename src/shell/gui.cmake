# The screens: thin QtWidgets code over the logic libraries.
add_library(zudezir_gui STATIC
  Services.h Services.cpp
  BrowserPane.h BrowserPane.cpp
  Geometry.h Geometry.cpp
  StepScreen.h StepScreen.cpp
  SplashScreen.h SplashScreen.cpp
  Step1.h Step1.cpp
  PortSelection.h PortSelection.cpp
  Step2.h Step2.cpp
  Step3.h Step3.cpp
  Wizard.h Wizard.cpp
)
# The splash picture lives inside the program.
qt_add_resources(zudezir_gui zudezir_images PREFIX /zudezir BASE resources
  FILES resources/splash.jpg resources/zudezir.png)
target_link_libraries(zudezir_gui PUBLIC zudezir_state zudezir_serial zudezir_detect
                                         zudezir_firmware zudezir_reflash Qt6::Widgets)

add_executable(zudezir WIN32 main.cpp)
target_link_libraries(zudezir PRIVATE zudezir_gui)
install(TARGETS zudezir RUNTIME DESTINATION ${ZUDEZIR_INSTALL_DIR})
