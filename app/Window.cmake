# The window (Qt 6 Widgets) over the toolkit-free core, the program
# `quorvel`, its GUI tests and the screenshot tool.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg Test)

# QScintilla (Debian: libqscintilla2-qt6-dev), when present, is measured by
# the memo benchmark beside the window's own memos; the window does not use it.
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h PATH_SUFFIXES qt6 x86_64-linux-gnu/qt6)
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6)
if(QSCINTILLA_INCLUDE_DIR AND QSCINTILLA_LIBRARY)
  add_library(Quorvel::QScintilla UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Quorvel::QScintilla PROPERTIES
    IMPORTED_LOCATION ${QSCINTILLA_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${QSCINTILLA_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES Qt6::Widgets)
endif()

add_library(quorvel_window STATIC
  Main.cpp Main.h
  Dialogs.cpp Dialogs.h
  WindowText.cpp WindowText.h
  WindowControls.cpp WindowControls.h
  WindowExchange.cpp
  WindowLive.cpp
  LiveSearch.cpp LiveSearch.h
  Details.cpp Details.h
  OutputView.cpp OutputView.h
  TestMemo.cpp TestMemo.h
  TestRunner.cpp TestRunner.h
  TestCasesPage.cpp TestCasesPage.h
  TestsMarker.cpp TestsMarker.h
  RecordDisplay.cpp RecordDisplay.h
  WorkerHandover.h
  ProfilePage.cpp ProfilePage.h
  DebugPage.cpp DebugPage.h
  resources/quorvel.qrc)
set_target_properties(quorvel_window PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(quorvel_window PUBLIC ${PROJECT_SOURCE_DIR})

# The message catalogue, converted to the toolkit's own form and built into
# the window: gettext would answer only under an installed locale other than
# C, which many systems lack (Debian: lconvert is in qt6-l10n-tools).
find_program(QUORVEL_LCONVERT NAMES lconvert lconvert-qt6
             HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}
                   /usr/lib/qt6/bin
             REQUIRED)
set(quorvel_window_catalogue ${CMAKE_CURRENT_BINARY_DIR}/catalogue/quorvel_zh_CN.qm)
add_custom_command(OUTPUT ${quorvel_window_catalogue}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/catalogue
                   COMMAND ${QUORVEL_LCONVERT} -i ${PROJECT_SOURCE_DIR}/po/zh_CN.po -o ${quorvel_window_catalogue}
                   DEPENDS ${PROJECT_SOURCE_DIR}/po/zh_CN.po
                   COMMENT "Converting the zh_CN message catalogue for the window")
qt_add_resources(quorvel_window quorvel_window_catalogue
                 PREFIX /catalogue BASE ${CMAKE_CURRENT_BINARY_DIR}/catalogue FILES ${quorvel_window_catalogue})
target_link_libraries(quorvel_window
  PUBLIC quorvel_core quorvel_favourites quorvel_codepage quorvel_messages Qt6::Widgets
  PRIVATE Qt6::Svg)

add_executable(quorvel main.cpp)
set_target_properties(quorvel PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(quorvel PRIVATE quorvel_window)

# Renders the window with a small sample library to a PNG (scripts/screenshot.sh).
add_executable(quorvel_screenshot WindowScreenshot.cpp)
set_target_properties(quorvel_screenshot PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(quorvel_screenshot PRIVATE quorvel_window)

add_executable(quorvel_window_test Main_test.cpp TestMemo_test.cpp OutputView_test.cpp TreeCommands_test.cpp
  Details_test.cpp TestCasesPage_test.cpp ProfilePage_test.cpp)
set_target_properties(quorvel_window_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(quorvel_window_test PRIVATE quorvel_window Qt6::Test SQLite::SQLite3 GTest::gtest)
# Never assume a display: the window runs offscreen, also while CTest lists
# the tests.
gtest_discover_tests(quorvel_window_test
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
  DISCOVERY_TIMEOUT 60)


# Drags need a real platform (the offscreen one refuses every drag): the drag
# tests run once more under a virtual X server when one is installed.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME WindowDragUnderX
           COMMAND ${XVFB_RUN} -a $<TARGET_FILE:quorvel_window_test> --gtest_filter=*Dragging*)
  # The X platform plugin keeps some memory to the end; that is no leak of ours.
  set_tests_properties(WindowDragUnderX PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb;ASAN_OPTIONS=detect_leaks=0")
endif()
