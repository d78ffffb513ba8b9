# What `cmake --install` puts under the prefix (/usr unless another is given) and how `make
# package` packs it: the desktop app and the command-line tool beside it, the app's desktop
# entry (which claims the zuvo: scheme) and the README; nothing the tests use. The Debian
# package's dependencies are computed from the programs' linked libraries by dpkg-shlibdeps.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix" FORCE)
endif()
install(TARGETS zuvo-app zuvo RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.zuvo.app.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/zuvo)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME zuvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "zuvo desktop app and command-line tool")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop app zuvo-app and the command-line tool zuvo, the clients of the zuvod node daemon.")
set(CPACK_PACKAGE_CONTACT "zuvo developers <zuvo@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded only when an HTTP request is made, so no link records it: named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcurl4)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The Debian package is named as Debian names them (zuvo_<version>_amd64.deb); the tarball holds
# the same tree relative to /, named for the updater's platform text.
set(ZUVO_DEB_FILE ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_amd64.deb)
set(ZUVO_TARBALL_FILE_STEM ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-x64-tar)
set(CPACK_PACKAGE_FILE_NAME ${ZUVO_TARBALL_FILE_STEM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# The tests' package and tarball, packed once from the built programs: checked by the package
# test (and the app started from the extracted tree), and the updater's artifacts in its tests.
set(ZUVO_TEST_PACKAGES ${CMAKE_BINARY_DIR}/test-packages)
add_test(NAME zuvo_package_pack
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/pack-for-tests.sh ${CMAKE_BINARY_DIR} ${ZUVO_TEST_PACKAGES})
set_tests_properties(zuvo_package_pack PROPERTIES TIMEOUT 300 FIXTURES_SETUP zuvo_test_packages)
add_test(NAME zuvo_package COMMAND ${CMAKE_CURRENT_LIST_DIR}/test-package.sh ${ZUVO_TEST_PACKAGES})
set_tests_properties(zuvo_package PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED zuvo_test_packages)
if(TARGET zuvo_app_tests)
    # The app's update applied with the real package and tarball (through the fake pkexec); these
    # cases are left out of the app tests' own registration.
    add_test(NAME zuvo_app_update_built_package
             COMMAND zuvo_app_tests --gtest_filter=BuiltPackageTest.*)
    set_tests_properties(zuvo_app_update_built_package PROPERTIES
        TIMEOUT 120
        FIXTURES_REQUIRED zuvo_test_packages
        ENVIRONMENT "ZUVO_BUILT_DEB=${ZUVO_TEST_PACKAGES}/${ZUVO_DEB_FILE};ZUVO_BUILT_TARBALL=${ZUVO_TEST_PACKAGES}/${ZUVO_TARBALL_FILE_STEM}.tar.gz")
endif()
