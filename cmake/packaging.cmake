# The release archive of one target, made by CPack:
#
#   QVXSplitPlugin-<version>-win32.zip          QVXSplitPlugin.dll, qvxhost.exe
#   QVXSplitPlugin-<version>-linux-x86.tar.gz   QVXSplitPlugin.so, qvxhost
#   QVXSplitPlugin-<version>-linux-x64.tar.gz   QVXSplitPlugin.so, qvxhost
#
# each with README.md, LICENSE, CHANGELOG.md and docs/ (API.md, ..., the charts
# in docs/plots/), in a folder of the archive's name. Made in the build folder by
#
#   cmake --build --preset P --target package
#   (or: cpack --config build/P/CPackConfig.cmake, from the repo root)
#
# The version is QVX_VERSION: project(VERSION) in the top CMakeLists.txt and,
# between releases, its pre-release tag (1.1.0-dev).

# A MODULE library installs as a LIBRARY on every platform, the DLL too.
install(TARGETS QVXSplitPlugin LIBRARY DESTINATION . COMPONENT release)
install(TARGETS qvxhost RUNTIME DESTINATION . COMPONENT release)
install(FILES
    ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION . COMPONENT release)
# docs/API.md and whatever else docs/ holds, so README's links work, with
# the charts docs/PERFORMANCE.md shows (docs/plots/*.svg).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT release
  FILES_MATCHING PATTERN "*.md" PATTERN "*.svg")

set(CPACK_PACKAGE_NAME QVXSplitPlugin)
set(CPACK_PACKAGE_VENDOR "The QVXSplitPlugin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Splits and joins text at memory speed in the host language")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME QVXSplitPlugin-${QVX_VERSION}-${QVX_TARGET})
# The archive lands in the build folder, wherever cpack is started from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# Only the release files, not what GoogleTest or anything else might install.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL release)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};release;/")
# Debug information stays in the build; the archive gets stripped files.
set(CPACK_STRIP_FILES TRUE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
