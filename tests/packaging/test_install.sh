#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a user's system gets from `cmake --install`, the Debian package and the RPM package:
# every file at its path, a launcher that validates and points at an installed program and icon,
# AppStream metainfo that validates and agrees with the CHANGELOG, a udev rule that grants
# exactly 03EB:2067 to the seat user, man pages dated from the release, a machine-readable
# copyright file, and packages with their runtime dependencies and maintainer scripts; the
# .deb lintian-clean where the build is hardened. Installs only into a temporary folder.
#
# Usage: test_install.sh BUILD_DIR WITH_CLI QT HARDENED
#   WITH_CLI: 1 when vantrel-cli is built; QT: the Qt major version built against;
#   HARDENED: 1 for an optimised build with the standard hardening and no sanitizer.
set -euo pipefail
# No "| grep -q" here: with pipefail, grep -q leaving at its first match can end the writer by
# SIGPIPE and fail (or, negated, pass) the check at random; grep reads on to the end instead.

build=$1
with_cli=$2
qt=$3
hardened=$4
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

sizes=(16 32 48 64 128 256)
expected=(
    usr/bin/vantrel
    usr/lib/udev/rules.d/60-vantrel.rules
    usr/share/applications/org.morwick.vantrel.desktop
    usr/share/doc/vantrel/changelog.gz
    usr/share/doc/vantrel/copyright
    usr/share/icons/hicolor/scalable/apps/vantrel.svg
    usr/share/man/man1/vantrel.1.gz
    usr/share/metainfo/org.morwick.vantrel.metainfo.xml
    usr/share/mime/packages/vantrel.xml
)
for s in "${sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${s}x${s}/apps/vantrel.png")
done
if [ "$with_cli" = 1 ]; then
    expected+=(usr/bin/vantrel-cli usr/share/man/man1/vantrel-cli.1.gz)
fi
printf '%s\n' "${expected[@]}" | sort >"$work/expected"

# --- the install tree -------------------------------------------------------------------------
stage=$work/stage
cmake --install "$build" --prefix "$stage/usr" >"$work/install.log"
(cd "$stage" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "install tree differs from the expected files"

for prog in vantrel vantrel-cli; do
    [ -e "$stage/usr/bin/$prog" ] || continue
    [ -x "$stage/usr/bin/$prog" ] || fail "$prog is not executable"
    file -b "$stage/usr/bin/$prog" | grep '^ELF .* executable' >/dev/null || fail "$prog is not an ELF program"
done
if [ "$with_cli" = 1 ]; then
    project_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    version=$("$stage/usr/bin/vantrel-cli" --version) || fail "installed vantrel-cli --version failed"
    [[ "$version" =~ ^(Morwick\ Vantrel\ version|vantrel-cli)\ ([0-9.]+([+][0-9A-Za-z.]+)?)$ ]] &&
        [ "${BASH_REMATCH[2]}" = "$project_version" ] ||
        fail "installed vantrel-cli --version printed '$version', expected version $project_version"
fi

for s in "${sizes[@]}"; do
    icon=$stage/usr/share/icons/hicolor/${s}x${s}/apps/vantrel.png
    [ -e "$icon" ] || continue
    file -b "$icon" | grep "^PNG image data, $s x $s, 8-bit/color RGBA" >/dev/null ||
        fail "$icon is not a ${s}x${s} RGBA PNG: $(file -b "$icon")"
done
svg=$stage/usr/share/icons/hicolor/scalable/apps/vantrel.svg
[ ! -e "$svg" ] || file -b "$svg" | grep '^SVG' >/dev/null || fail "scalable icon is not SVG"

for gz in "$stage"/usr/share/man/man1/*.gz "$stage"/usr/share/doc/vantrel/changelog.gz; do
    [ -e "$gz" ] || continue
    gzip -t "$gz" || fail "$gz is not valid gzip"
done
release_date=$(sed -n 's/^set(VANTREL_RELEASE_DATE "\(.*\)")$/\1/p' "$src/CMakeLists.txt")
[[ "$release_date" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
    fail "CMakeLists.txt sets no release date (VANTREL_RELEASE_DATE YYYY-MM-DD): '$release_date'"
# The sections a reader looks for; the command line adds its exit statuses.
declare -A sections=(
    [vantrel]="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|FILES|ENVIRONMENT|EXAMPLES|SEE ALSO|REPORTING BUGS"
    [vantrel-cli]="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|FILES|ENVIRONMENT|EXAMPLES|SEE ALSO|REPORTING BUGS"
)
for page in "$stage"/usr/share/man/man1/*.1.gz; do
    [ -e "$page" ] || continue
    name=$(basename "$page" .1.gz)
    head=$(zcat "$page" | head -1)
    [[ "$head" == ".TH ${name^^} 1 "* ]] || fail "$page does not start with its .TH line: $head"
    date=$(sed -n 's/^\.TH [^ ]* [0-9]* "\([^"]*\)".*/\1/p' <<<"$head")
    [ "$date" = "$release_date" ] || fail "$name.1 is dated '$date', not the release date $release_date"
    ! zcat "$page" | grep '@[A-Z_]*@' >/dev/null || fail "$page has an unsubstituted @VARIABLE@"
    have=$(zcat "$page" | sed -n 's/^\.SH  *"\{0,1\}\([^"]*\)"\{0,1\} *$/\1/p')
    IFS='|' read -ra want <<<"${sections[$name]:-NAME}"
    for section in "${want[@]}"; do
        grep -qxF "$section" <<<"$have" || fail "$name.1 has no $section section"
    done
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "groff cannot format $name.1"
    [ -z "$warnings" ] || fail "groff warns about $name.1: $warnings"
    # mandoc formats man pages on the BSDs and some Linux distributions, and is stricter.
    warnings=$(zcat "$page" | mandoc -Tlint -W warning 2>&1) || fail "mandoc warns about $name.1: $warnings"
    # Options, JSON values and messages are copied from the page as they are: every hyphen is
    # written \- (groff may print a bare - as the hyphen U+2010, which a shell or a parser does
    # not take for "-"), and no word is hyphenated at a line's end. Addresses given to .MT and
    # .UR are the macros' to set.
    bare=$(zcat "$page" | awk 'NR > 1 && !/^\.(\\"|MT |UR )/ && /(^|[^\\])-/ { print NR ": " $0 }')
    [ -z "$bare" ] || fail "$name.1 has a hyphen not written \\-: $bare"
    hyphens=$(zcat "$page" | groff -man -Tutf8 2>/dev/null | grep -n $'\xe2\x80\x90' || true)
    [ -z "$hyphens" ] || fail "$name.1 prints the hyphen U+2010 (hyphenation, or a bare -): $hyphens"
done

# --- the headless-bench rule the documentation suggests ---------------------------------------
# Copied by people onto benches as it stands: the same rule in the README and the man page,
# still exactly 03EB:2067, access through a group, never writable by everyone.
page=$stage/usr/share/man/man1/vantrel.1.gz
if [ -e "$page" ]; then
    man_rule=$(zcat "$page" | grep '^SUBSYSTEM==.*GROUP=' || true)
    readme_rule=$(grep '^SUBSYSTEM==.*GROUP=' "$src/README.md" || true)
    [ -n "$man_rule" ] || fail "vantrel.1 shows no group-based udev rule for a headless bench"
    [ "$man_rule" = "$readme_rule" ] ||
        fail "the headless-bench rule differs: man page '$man_rule', README '$readme_rule'"
    IFS=',' read -ra keys <<<"$man_rule"
    keys=("${keys[@]# }")
    for key in 'SUBSYSTEM=="usb"' 'ATTR{idVendor}=="03eb"' 'ATTR{idProduct}=="2067"'; do
        printf '%s\n' "${keys[@]}" | grep -xF "$key" >/dev/null || fail "the headless-bench rule lacks $key"
    done
    printf '%s\n' "${keys[@]}" | grep -x 'GROUP="[a-z_][a-z0-9_-]*"' >/dev/null ||
        fail "the headless-bench rule gives the device to no group: $man_rule"
    mode=$(printf '%s\n' "${keys[@]}" | sed -n 's/^MODE="\([0-7]*\)"$/\1/p')
    [ -z "$mode" ] || (( (8#$mode & 2) == 0 )) ||
        fail "the headless-bench rule makes the device writable by everyone (MODE $mode)"
fi

# --- the copyright file -----------------------------------------------------------------------
# Debian's machine-readable format: every licence named by a Files paragraph has a stand-alone
# License paragraph with its text, and the project's own text is the one in LICENSE.
copyright=$stage/usr/share/doc/vantrel/copyright
if [ -e "$copyright" ]; then
    [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "copyright does not start with the machine-readable Format line"
    # One line per paragraph that has a License field: "files LICENCES" or "text LICENCE N",
    # N the number of text lines under the field; LICENCES joins "A and B" as A+B.
    awk '
        function flush() {
            if (lic != "") print (files ? "files " : "text ") lic " " body
            files = 0; lic = ""; body = 0; inlic = 0
        }
        /^[[:space:]]*$/ { flush(); next }
        /^Files:/ { files = 1; inlic = 0; next }
        /^License:/ { sub(/^License:[[:space:]]*/, ""); lic = $0; gsub(/ (and|or) /, "+", lic); inlic = 1; next }
        /^[^[:space:]]/ { inlic = 0; next }
        inlic { body++ }
        END { flush() }
    ' "$copyright" >"$work/paragraphs"
    used=$(awk '$1 == "files" { n = split($2, l, "+"); for (i = 1; i <= n; i++) print l[i] }' "$work/paragraphs" | sort -u)
    [ -n "$used" ] || fail "copyright has no Files paragraph with a License"
    for lic in $used; do
        awk -v l="$lic" '$1 == "text" && $2 == l && $3 > 0 { found = 1 } END { exit !found }' "$work/paragraphs" ||
            fail "copyright names the licence $lic but has no paragraph with its text"
    done
    awk 'BEGIN { RS = "" } /^License: Expat\n/' "$copyright" | sed '1d;s/^ //;s/^\.$//' >"$work/expat"
    sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" >"$work/license"
    diff -u "$work/license" "$work/expat" >/dev/null ||
        fail "the Expat text in the copyright file differs from LICENSE"
fi

# --- the launcher -----------------------------------------------------------------------------
desktop=$stage/usr/share/applications/org.morwick.vantrel.desktop
if [ -e "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $(basename "$desktop")"
    exec_prog=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -n "$exec_prog" ] && [ -x "$stage/usr/bin/$exec_prog" ] ||
        fail "Exec=$exec_prog is not an installed program"
    icon_name=$(sed -n 's/^Icon=//p' "$desktop")
    [ -e "$stage/usr/share/icons/hicolor/48x48/apps/$icon_name.png" ] ||
        fail "Icon=$icon_name is not an installed hicolor icon"
    grep -q '^Exec=[^ ]* %f$' "$desktop" || fail "Exec= does not pass the file (%f)"
    # Every type the launcher declares is defined, by shared-mime-info or by our own package.
    for type in $(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' '); do
        grep -qs "type=\"$type\"" /usr/share/mime/packages/*.xml "$stage"/usr/share/mime/packages/*.xml ||
            fail "MimeType $type is defined nowhere"
    done
    if command -v update-mime-database >/dev/null; then
        cp -r "$stage/usr/share/mime" "$work/mime"
        update-mime-database "$work/mime" && grep -q '^text/x-ihex:\*\.hex$' "$work/mime/globs" ||
            fail "the MIME package does not give *.hex the type text/x-ihex"
    fi
fi

# --- the AppStream metainfo -------------------------------------------------------------------
# Valid for software centres, named for the launcher, one release per release heading of
# CHANGELOG.md with its date (the newest being this version), and the installed programs.
metainfo=$stage/usr/share/metainfo/org.morwick.vantrel.metainfo.xml
if [ -e "$metainfo" ]; then
    appstreamcli validate --no-net --no-color "$metainfo" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log"; fail "appstreamcli validate rejects the metainfo"; }
    id=$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$metainfo")
    launchable=$(sed -n 's|^ *<launchable type="desktop-id">\(.*\)</launchable>$|\1|p' "$metainfo")
    [ "$launchable" = "$id.desktop" ] && [ -e "$stage/usr/share/applications/$launchable" ] ||
        fail "the metainfo's id '$id' does not name the installed launcher (launchable '$launchable')"
    sed -n 's|^ *<release version="\([^"]*\)" date="\([^"]*\)"/>$|\1 \2|p' "$metainfo" >"$work/releases"
    sed -n 's/^## \([0-9][0-9.]*\) — \([0-9-]*\)$/\1 \2/p' "$src/CHANGELOG.md" >"$work/changelog-releases"
    [ -s "$work/releases" ] || fail "the metainfo lists no release"
    diff -u "$work/changelog-releases" "$work/releases" ||
        fail "the metainfo's releases differ from CHANGELOG.md's"
    newest_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    # A build that is not the release (1.1.0+41.gdaabbdc) comes after the release it names.
    [ "$(head -1 "$work/releases")" = "${newest_version%%+*} $release_date" ] ||
        fail "the newest release in the metainfo is '$(head -1 "$work/releases")', not ${newest_version%%+*} $release_date"
    provided=$(sed -n 's|^ *<binary>\(.*\)</binary>$|usr/bin/\1|p' "$metainfo" | sort)
    [ "$provided" = "$(grep '^usr/bin/' "$work/expected")" ] ||
        fail "the metainfo provides '$provided', the programs installed are $(grep '^usr/bin/' "$work/expected" | tr '\n' ' ')"
fi

# --- the udev rule ----------------------------------------------------------------------------
rule=$stage/usr/lib/udev/rules.d/60-vantrel.rules
if [ -e "$rule" ]; then
    # uaccess becomes an access list entry in 73-seat-late.rules, so the rule must sort before it.
    [[ "$(basename "$rule")" < 73-seat-late.rules ]] || fail "rule file sorts after 73-seat-late.rules"
    mapfile -t lines < <(grep -v '^[[:space:]]*#' "$rule" | grep -v '^[[:space:]]*$')
    [ "${#lines[@]}" = 1 ] || fail "expected exactly one rule, found ${#lines[@]}"
    matches=()
    assigns=()
    IFS=',' read -ra keys <<<"${lines[0]:-}"
    for key in "${keys[@]}"; do
        key="${key#"${key%%[![:space:]]*}"}"
        key="${key%"${key##*[![:space:]]}"}"
        case "$key" in
        *==*) matches+=("$key") ;;
        *) assigns+=("$key") ;;
        esac
    done
    printf '%s\n' "${matches[@]}" | grep -x 'ATTR{idVendor}=="03eb"' >/dev/null || fail "rule does not match vendor 03eb"
    printf '%s\n' "${matches[@]}" | grep -x 'ATTR{idProduct}=="2067"' >/dev/null || fail "rule does not match product 2067"
    printf '%s\n' "${matches[@]}" | grep -x 'SUBSYSTEM=="usb"' >/dev/null || fail "rule is not limited to usb"
    [ "${assigns[*]:-}" = 'TAG+="uaccess"' ] ||
        fail "rule must only add TAG+=\"uaccess\", it assigns: ${assigns[*]:-nothing}"
    if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
        udevadm verify "$rule" || fail "udevadm verify rejects the rule"
    else
        echo "SKIP: udevadm verify is not available here"
    fi
fi

# The maintainer scripts of a package (the one run after installing, the one run after removing,
# each with its argument) against a stand-in udevadm that logs its calls: udev running, udev
# installed but not running (a container, a minimal bench), and no udevadm at all (a chroot).
# Installing and removing must succeed in every case; where the rule cannot be loaded now, the
# install script says so in one line.
mkdir -p "$work/empty" "$work/udev-up" "$work/udev-down"
for state in up down; do
    ping_status=0
    [ "$state" = down ] && ping_status=1
    printf '#!/bin/sh\necho "$*" >>"%s"\n[ "$*" = "control --ping" ] && exit %s\nexit 0\n' \
        "$work/udevadm.log" "$ping_status" >"$work/udev-$state/udevadm"
    chmod +x "$work/udev-$state/udevadm"
done
check_scripts() {
    local kind=$1 installed=$2 install_arg=$3 removed=$4 remove_arg=$5
    local reload=$'control --ping\ncontrol --reload-rules\ntrigger --subsystem-match=usb --attr-match=idVendor=03eb'
    local script arg state path out calls
    for script in "$installed" "$removed"; do
        [ -s "$script" ] || { fail "$kind: no script $(basename "$script")"; continue; }
        arg=$install_arg
        [ "$script" = "$removed" ] && arg=$remove_arg
        for state in up down empty; do
            path=$work/udev-$state
            [ "$state" = empty ] && path=$work/empty
            rm -f "$work/udevadm.log"
            out=$(PATH=$path /bin/sh "$script" "$arg" 2>&1) ||
                fail "$kind: $(basename "$script") $arg fails with udev $state"
            calls=$(cat "$work/udevadm.log" 2>/dev/null || true)
            if [ "$state" = up ]; then
                [ "$calls" = "$reload" ] ||
                    fail "$kind: $(basename "$script") with udev running called: ${calls:-nothing}"
                [ -z "$out" ] || fail "$kind: $(basename "$script") with udev running printed: $out"
                continue
            fi
            [[ "$calls" != *reload* ]] ||
                fail "$kind: $(basename "$script") reloaded the rules without udev running"
            if [ "$script" = "$installed" ]; then
                [[ "$out" != *$'\n'* && "$out" == *60-vantrel.rules*"once udev runs or the device is replugged"* ]] ||
                    fail "$kind: $(basename "$script") without udev ($state) must say in one line when the rule takes effect; printed: ${out:-nothing}"
            else
                [ -z "$out" ] || fail "$kind: $(basename "$script") without udev printed: $out"
            fi
        done
    done
}

# --- the Debian package -----------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(find "$work/deb" -maxdepth 1 -name 'vantrel_*.deb' | head -1)
if [ -n "$deb" ]; then
    echo "package: $(basename "$deb")"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/packaged"
    diff -u "$work/expected" "$work/packaged" || fail "package files differ from the expected files"

    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    names=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
    case "$qt" in
    5) qt_libs=(libqt5widgets5 libqt5gui5 libqt5core5a) ;;
    *) qt_libs=("libqt${qt}widgets$qt" "libqt${qt}gui$qt" "libqt${qt}core$qt") ;;
    esac
    for lib in "${qt_libs[@]}" libusb-1.0-0; do
        grep -qx "$lib" <<<"$names" || fail "Depends lacks $lib"
    done

    dpkg-deb -e "$deb" "$work/control"
    for script in postinst postrm; do
        [ -x "$work/control/$script" ] || fail "package has no executable $script"
    done
    check_scripts deb "$work/control/postinst" configure "$work/control/postrm" remove

    # The changelog's newest entry is this release, or the release a later build comes after
    # (1.1.0 for 1.1.0+41.gdaabbdc): its version and its date.
    zcat "$stage/usr/share/doc/vantrel/changelog.gz" >"$work/changelog"
    deb_version=$(dpkg-deb -f "$deb" Version)
    top_version=$(sed -n '1s/^vantrel (\([^)]*\)).*/\1/p' "$work/changelog")
    [ "$top_version" = "${deb_version%%+*}" ] ||
        fail "the changelog's newest entry is '$top_version', the package is $deb_version"
    top_date=$(sed -n '/^ -- /{s/^ -- .*>  //p;q}' "$work/changelog")
    [ "$(date -u -d "$top_date" +%F 2>/dev/null)" = "$release_date" ] ||
        fail "the changelog's newest entry is dated '$top_date', the release date is $release_date"

    # lintian with every tag it knows, info included: no error, no warning, no hardening tag.
    # Only a hardened build can pass the hardening checks; a sanitizer or debug build skips it.
    if [ "$hardened" = 1 ]; then
        lintian --no-cfg --display-info --fail-on none "$deb" >"$work/lintian.log" 2>&1 ||
            { cat "$work/lintian.log"; fail "lintian could not check $(basename "$deb")"; }
        if grep -E '^[EW]: |hardening' "$work/lintian.log"; then
            fail "lintian reports errors, warnings or hardening tags on $(basename "$deb")"
        fi
    else
        echo "SKIP: lintian: this build is not hardened (sanitizers or no optimisation)"
    fi
else
    fail "cpack made no vantrel_*.deb"
fi

# --- the RPM package --------------------------------------------------------------------------
# The same install rules, for Fedora and openSUSE: every file, requirements from the shared
# libraries, and the scriptlets that reload the udev rule.
cpack --config "$build/CPackConfig.cmake" -G RPM -B "$work/rpm" >"$work/cpack-rpm.log" 2>&1 ||
    { cat "$work/cpack-rpm.log"; fail "cpack -G RPM failed"; }
rpm=$(find "$work/rpm" -maxdepth 1 -name 'vantrel-*.rpm' | head -1)
if [ -n "$rpm" ]; then
    echo "package: $(basename "$rpm")"
    rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | awk '$1 !~ /^d/ { sub(/^\//, "", $2); print $2 }' |
        sort >"$work/rpm-files"
    diff -u "$work/expected" "$work/rpm-files" || fail "RPM files differ from the expected files"
    # Folders that the system's packages own stay theirs; the package owns only its doc folder.
    dirs=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | awk '$1 ~ /^d/ { print $2 }')
    [ "$dirs" = /usr/share/doc/vantrel ] || fail "the RPM owns folders other than its doc folder: $dirs"

    requires=$(rpm -qp --requires "$rpm")
    for lib in "libQt${qt}Widgets.so.$qt" "libQt${qt}Gui.so.$qt" "libQt${qt}Core.so.$qt" libusb-1.0.so.0; do
        grep -q "^$lib()" <<<"$requires" || fail "the RPM does not require $lib: $(tr '\n' ' ' <<<"$requires")"
    done
    # One description for both packages, not CPack's placeholder ("DESCRIPTION ... This is an
    # installer created using CPack"), which CPackRPM shows unless it is told the text.
    rpm_summary=$(rpm -qp --qf '%{SUMMARY}' "$rpm")
    rpm_description=$(rpm -qp --qf '%{DESCRIPTION}' "$rpm")
    ! grep -q 'created using CPack' <<<"$rpm_description" ||
        fail "the RPM's description is CPack's placeholder: $rpm_description"
    if [ -n "$deb" ]; then
        deb_description=$(dpkg-deb -f "$deb" Description)
        [ "$rpm_summary" = "$(head -1 <<<"$deb_description")" ] ||
            fail "the RPM's summary '$rpm_summary' is not the Debian package's"
        [ "$rpm_description" = "$(sed '1d; s/^ //; s/^\.$//' <<<"$deb_description")" ] ||
            fail "the RPM's description differs from the Debian package's: $rpm_description"
    fi
    rpm -qp --qf '%{POSTIN}' "$rpm" >"$work/rpm-post"
    rpm -qp --qf '%{POSTUN}' "$rpm" >"$work/rpm-postun"
    check_scripts rpm "$work/rpm-post" 1 "$work/rpm-postun" 0
else
    fail "cpack made no vantrel-*.rpm"
fi

if [ "$failed" = 0 ]; then
    echo "install tree and packages: all checks passed"
fi
exit "$failed"
