# `make package`: a Debian package of what `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaquill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumaquill Studio developers")
set(CPACK_PACKAGE_CONTACT "The Lumaquill Studio developers <packaging@lumaquill.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo art studio: sketches, ink drawings, watercolours and paintings")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://lumaquill.org/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary is the synopsis line; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Lumaquill Studio turns photographs into pencil sketches, pen-and-ink
drawings, watercolours, oil-pastel and impasto paintings, comic prints and
photo-lab looks, with textures, picture frames and a small script language
that chains effects.
.
The package has the desktop studio (lumaquill, Qt 6) and the headless tool
lumaquill-cli, which applies effects and scripts to many pictures at once
and can split a batch between the machines of a cluster.")
# The libraries the binaries link, worked out by dpkg-shlibdeps; what they
# load at run time and shlibdeps cannot see is named here: the Qt platform
# plugins the studio needs for a window, and the fonts the engine's texts
# ("Arial" resolves to Liberation Sans) and the contact sheet use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, man-db, bash-completion, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, slurm-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
