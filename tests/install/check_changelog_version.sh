#!/bin/sh
# SPDX-License-Identifier: MIT
# check_changelog_version.sh SOURCE_DIR PROJECT_VERSION: the version of the
# Debian packages (debian/changelog, less any epoch and Debian revision) is
# the project's version, or the project's version with a local suffix
# (0.1.0+site1: a build with a site's own security key).
set -eu
version=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)
upstream=$(echo "$version" | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//')
if [ "$upstream" != "$2" ] && [ "${upstream%%+*}" != "$2" ]; then
    echo "debian/changelog is at $version, the project at $2: add a debian/changelog entry for $2"
    exit 1
fi
echo "debian/changelog $version follows the project's $2"
