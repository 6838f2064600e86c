#!/usr/bin/env bash
# The Debian package, unpacked as a user's system would get it.
#
#   package_test.sh build      cpack into $WORK, unpack into $WORK/root
#   package_test.sh layout     control fields, file list, modes, binaries
#   package_test.sh docs       copyright and changelog
#   package_test.sh lintian    no error, warning or note from lintian
#   package_test.sh manpages   compressed, rendered without warnings, in step
#                              with the README's exit statuses and the tool's
#                              commands
#   package_test.sh desktop    the desktop entry starts the packaged launcher
#   package_test.sh cli        the packaged zudezir-cli runs
#   package_test.sh completion the bash completion of zudezir-cli
#   package_test.sh postinst   the tmpfiles.d entries applied on installation
#   package_test.sh launcher   each user's program folder
#
# Environment: CPACK, BUILD (the build tree), SOURCE, WORK, VERSION,
# TMPFILES (the names of the tmpfiles.d entries the package installs).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

root=$WORK/root
pages=$root/usr/share/zudezir
wizard=$root/usr/lib/zudezir/zudezir
launcher=$root/usr/bin/zudezir
cli=$root/usr/bin/zudezir-cli

the_deb() {
    local debs=("$WORK"/out/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $WORK/out: ${debs[*]}"
    echo "${debs[0]}"
}

# The pages the source tree ships: every page and image beside pages/CMakeLists.txt.
source_pages() {
    (cd "$SOURCE/pages" && ls -1 -- *.html *.jpg)
}

do_build() {
    rm -rf "$WORK"
    mkdir -p "$WORK/out"
    if ! "$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
        cat "$WORK/cpack.log" >&2
        fail "cpack failed"
    fi
    local deb
    deb=$(the_deb)
    local want
    want=zudezir_${VERSION}_$(dpkg --print-architecture).deb
    [ "${deb##*/}" = "$want" ] || fail "package named ${deb##*/}, not $want"
    dpkg-deb -x "$deb" "$root"
    dpkg-deb -e "$deb" "$WORK/control"
    dpkg-deb -c "$deb" >"$WORK/contents"
}

# A gzip file as Debian wants it: valid, and -n (flags byte 3 without a
# stored name, time stamp in bytes 4-7 zero), so that a rebuild gives the
# same package.
check_gzip() {
    gzip -t "$1" || fail "${1#"$root"} is not a valid gzip file"
    [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' \n')" = 0000000000 ] ||
        fail "${1#"$root"} stores a name or a time stamp (gzip -n)"
}

field() {
    dpkg-deb -f "$(the_deb)" "$1"
}

do_layout() {
    # Control fields: dependencies come from dpkg-shlibdeps, never a list.
    [ "$(field Package)" = zudezir ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
    [ -n "$(field Section)" ] || fail "no Section"
    [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
    [[ "$(field Maintainer)" != *@example.* ]] || fail "Maintainer is a placeholder: $(field Maintainer)"
    local description
    description=$(field Description)
    [ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] || fail "Description without a long text: $description"
    local depends
    depends=$(field Depends)
    local entries entry lib found
    IFS=, read -ra entries <<<"$depends"
    for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6serialport6; do
        found=
        for entry in "${entries[@]}"; do
            entry=${entry# }
            # Debian's 64-bit time transition renamed some as ...t64.
            case ${entry%% *} in "$lib" | "${lib}t64") [[ $entry == *"(>= "* ]] && found=1 ;; esac
        done
        [ -n "$found" ] || fail "Depends lacks a versioned $lib: $depends"
    done
    local twice
    twice=$(for entry in "${entries[@]}"; do entry=${entry# }; echo "${entry%% *}"; done | sort | uniq -d)
    [ -z "$twice" ] || fail "Depends names $twice more than once: $depends"

    # Exactly these files, so that nothing of the build or the tests leaks in.
    local expected actual
    expected=$(
        {
            printf '%s\n' usr/bin/zudezir usr/bin/zudezir-cli usr/lib/zudezir/zudezir \
                usr/share/applications/zudezir.desktop \
                usr/share/icons/hicolor/64x64/apps/zudezir.png \
                usr/share/icons/hicolor/scalable/apps/zudezir.svg \
                usr/share/man/man1/zudezir.1.gz usr/share/man/man1/zudezir-cli.1.gz \
                usr/share/doc/zudezir/copyright usr/share/doc/zudezir/changelog.gz \
                usr/share/lintian/overrides/zudezir \
                usr/share/bash-completion/completions/zudezir-cli
            source_pages | sed 's|^|usr/share/zudezir/|'
            for name in ${TMPFILES:-}; do echo "usr/lib/tmpfiles.d/$name"; done
        } | sort
    )
    actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
    local entry
    for entry in $(grep '^usr/lib/tmpfiles.d/' <<<"$actual" || true); do
        [[ " ${TMPFILES:-} " == *" ${entry##*/} "* ]] ||
            fail "$entry is installed but not applied by the postinst (install it with zudezir_install_tmpfiles)"
    done
    [ "$expected" = "$actual" ] || fail "package files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$actual"))"

    # Modes and owners as dpkg will install them.
    local mode owner path
    while read -r mode owner _ _ _ path; do
        [ "$owner" = root/root ] || fail "$path owned by $owner"
        case $path in
            */) [ "$mode" = drwxr-xr-x ] || fail "$path has mode $mode" ;;
            ./usr/bin/* | ./usr/lib/zudezir/*) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
            *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
        esac
    done <"$WORK/contents"

    # The programs are stripped and carry no search path into the build tree.
    for bin in "$cli" "$wizard"; do
        readelf -h "$bin" >/dev/null 2>&1 || fail "${bin#"$root"} is not an ELF program"
        ! readelf -S "$bin" | grep -q '\.symtab' || fail "${bin#"$root"} is not stripped"
        ! readelf -d "$bin" | grep -Eq 'RPATH|RUNPATH' || fail "${bin#"$root"} has a library search path:
$(readelf -d "$bin" | grep -E 'RPATH|RUNPATH')"
    done
    # Hardened as Debian builds its programs: position-independent, the
    # relocations read-only (RELRO) once bound at start (-z now), a stack
    # protector. Fortified functions leave a trace in a program only where
    # a size is known at run time alone (lintian's override says why there
    # is none), so every compile command of the programs' code is checked.
    # A sanitizer or fuzzer build is tested, never shipped: its own checks
    # replace the hardening (see the top CMakeLists.txt).
    if [ "${HARDENED:-1}" = 1 ]; then
        local name elf
        for bin in "$cli" "$wizard"; do
            name=${bin#"$root"}
            elf=$(readelf -hlSdW --dyn-syms "$bin")
            grep -Eq 'Type: +DYN' <<<"$elf" || fail "$name is not position-independent"
            grep -q GNU_RELRO <<<"$elf" || fail "$name has no RELRO segment"
            grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).* NOW' <<<"$elf" || fail "$name is not bound at start"
            grep -q ' __stack_chk_fail' <<<"$elf" || fail "$name has no stack protector"
            ! grep -q ' \.comment ' <<<"$elf" || fail "$name keeps the compiler's .comment"
        done
        local commands unhardened
        commands=$(grep '"command":' "$BUILD/compile_commands.json" | grep -E -- "-c $SOURCE/(src|cli)/") ||
            fail "no compile command of the programs in $BUILD/compile_commands.json"
        local flag
        for flag in '-O[23s]' -fstack-protector-strong -D_FORTIFY_SOURCE=2; do
            unhardened=$(grep -Ev -- " $flag " <<<"$commands" | sed 's/.* -c //; s/",$//' || true)
            [ -z "$unhardened" ] || fail "compiled without $flag:
$unhardened"
        done
    fi

    # The control archive: a postinst exactly when tmpfiles.d entries are
    # installed (checked by the postinst test), executable.
    local scripts
    scripts=$(cd "$WORK/control" && ls | { grep -Evx 'control|md5sums' || true; } | tr '\n' ' ')
    if [ -n "${TMPFILES:-}" ]; then
        [ "$scripts" = "postinst " ] || fail "control scripts: $scripts(expected postinst)"
        [ "$(stat -c %a "$WORK/control/postinst")" = 755 ] || fail "postinst has mode $(stat -c %a "$WORK/control/postinst")"
    else
        [ -z "$scripts" ] || fail "control scripts without anything to do: $scripts"
    fi

    sh -n "$launcher" || fail "the launcher is not a valid shell script"
    # No text in the package names the build tree or the staging folder.
    local leaks
    leaks=$(grep -rlI -e "$BUILD" -e "$SOURCE" -e _CPack_Packages "$root" || true)
    [ -z "$leaks" ] || fail "build paths in: $leaks"

    local page
    for page in $(source_pages); do
        cmp -s "$SOURCE/pages/$page" "$pages/$page" || fail "$page differs from its source"
    done
}

do_docs() {
    local doc=$root/usr/share/doc/zudezir

    # The copyright file in the machine-readable format, with LICENSE's
    # holder and, word for word, its text.
    local copyright=$doc/copyright
    [ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "copyright is not in the machine-readable format: $(head -n1 "$copyright")"
    local holder
    holder=$(sed -n 's/^Copyright (c) //p' "$SOURCE/LICENSE")
    [ -n "$holder" ] || fail "LICENSE has no copyright line"
    grep -qxF "Copyright: $holder" "$copyright" || fail "copyright does not name $holder:
$(cat "$copyright")"
    local text want
    text=$(sed -n '/^License: Expat$/,/^$/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//')
    want=$(sed '1,/^Copyright (c) /d' "$SOURCE/LICENSE" | sed '/./,$!d')
    [ -n "$want" ] && [ "$text" = "$want" ] || fail "the licence in copyright differs from LICENSE:
$(diff <(echo "$want") <(echo "$text"))"

    # The changelog of a native package, compressed, its latest entry the
    # package's version.
    local changelog=$doc/changelog.gz version
    check_gzip "$changelog"
    zcat "$changelog" >"$WORK/changelog"
    version=$(dpkg-parsechangelog -l "$WORK/changelog" -S Version) || fail "dpkg cannot read the changelog"
    [ "$version" = "$VERSION" ] || fail "the changelog's latest entry is $version, not $VERSION"
}

# lintian, with the overrides the package ships (each says why): no error,
# warning or note, including the hardening notes. An override that no longer
# matches anything is itself a note.
do_lintian() {
    local out status=0
    local unshipped=()
    [ "${HARDENED:-1}" = 1 ] ||
        unshipped=(--suppress-tags hardening-no-bindnow,hardening-no-relro,hardening-no-pie)
    out=$(lintian --no-cfg --display-info --fail-on error,warning,info "${unshipped[@]}" "$(the_deb)" 2>&1) || status=$?
    # As root lintian says it would rather not be: that is no finding.
    local tags
    tags=$(grep -E '^[EWI]: ' <<<"$out" || true)
    [ $status -eq 0 ] && [ -z "$tags" ] || fail "lintian (exit $status):
$out"
}

# The entries of a rendered manual page's section: lines indented by one
# step (seven columns) under the heading.
section_tags() {
    awk -v s="$2" '
        /^[A-Z]/ { on = ($0 == s); next }
        on && /^       [^ ]/ { sub(/^ +/, ""); sub(/ .*/, ""); print }
    ' "$1"
}

do_manpages() {
    local page gz rendered
    for page in zudezir zudezir-cli; do
        gz=$root/usr/share/man/man1/$page.1.gz
        check_gzip "$gz"
        local warnings
        warnings=$(zcat "$gz" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$page.1 renders with warnings:
$warnings"
        # whatis and apropos read the NAME section.
        lexgrog "$gz" | grep -q ": \"$page - " || fail "$page.1: no NAME line for whatis: $(lexgrog "$gz")"
        rendered=$WORK/$page.txt
        zcat "$gz" | LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l - >"$rendered" 2>/dev/null ||
            fail "man cannot show $page.1"
        grep -q '^EXIT STATUS$' "$rendered" || fail "$page.1 has no EXIT STATUS section"
    done

    # zudezir-cli(1) and the README document the same exit statuses.
    local readme_codes man_codes
    readme_codes=$(sed -n '/^| Exit status |/,/^$/p' "$SOURCE/README.md" |
        sed -n 's/^| *\([0-9][0-9–+N-]*\) *|.*/\1/p' | sort)
    [ -n "$readme_codes" ] || fail "no exit status table in README.md"
    man_codes=$(section_tags "$WORK/zudezir-cli.txt" "EXIT STATUS" | sort)
    [ "$readme_codes" = "$man_codes" ] || fail "exit statuses differ between README.md and zudezir-cli(1):
$(diff <(echo "$readme_codes") <(echo "$man_codes"))"

    # Every command the tool's usage lists has its entry in the manual page.
    local commands command
    commands=$("$cli" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }' | sort -u)
    [ -n "$commands" ] || fail "no commands in zudezir-cli --help"
    for command in $commands; do
        section_tags "$WORK/zudezir-cli.txt" COMMANDS | grep -qx "$command" ||
            fail "zudezir-cli(1) does not describe the command $command"
    done

    # zudezir(1) names the files and the variable the launcher uses.
    for word in XDG_DATA_HOME Zudezir.ini FileInfos.html /usr/share/zudezir/; do
        grep -qF -- "$word" "$WORK/zudezir.txt" || fail "zudezir(1) does not mention $word"
    done
}

do_desktop() {
    local entry=$root/usr/share/applications/zudezir.desktop
    local out
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    # It starts the launcher (which picks the working folder), as installed.
    grep -qx 'Exec="/usr/bin/zudezir"' "$entry" || fail "Exec is not the installed launcher: $(grep ^Exec= "$entry")"
    ! grep -q '^Path=' "$entry" || fail "Path= would point every user at one folder"
    local icon
    icon=$(sed -n 's/^Icon=//p' "$entry")
    local png=$root/usr/share/icons/hicolor/64x64/apps/$icon.png
    [ -f "$png" ] || fail "no icon $icon in the hicolor theme"
    # The PNG's own size (width and height in its header) matches its folder.
    [ "$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')" = "0 0 0 64 0 0 0 64" ] ||
        fail "$icon.png is not 64x64"
    local svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
    grep -q '<svg[^>]* viewBox="0 0 64 64"' "$svg" || fail "no scalable icon $icon.svg (an SVG drawing)"
}

do_cli() {
    local out status=0
    out=$("$cli" --help) || status=$?
    [ $status -eq 0 ] || fail "zudezir-cli --help exited $status"
    [[ "$out" == "Usage: zudezir-cli "* ]] || fail "zudezir-cli --help: $out"
    out=$(ZUDEZIR_PORTS="$WORK/no-such-device" "$cli" ports) || fail "zudezir-cli ports failed"
    grep -Eq "^COM1 +$WORK/no-such-device +absent$" <<<"$out" || fail "zudezir-cli ports: $out"
    # The installed tool finds the installed pages, wherever the tree lies.
    out=$(ZUDEZIR_PORTS= "$cli" doctor) || true
    grep -Fxq "ok    pages: $(readlink -f "$root/usr/share/zudezir")" <<<"$out" ||
        fail "zudezir-cli doctor does not find the installed pages: $out"
}

# --- The bash completion --------------------------------------------------

# Writes $tmp/offers.sh: `offers.sh WORD...` prints what the packaged
# completion offers, one per line in order, for a command line of these
# words whose last is being completed. bash-completion finds the script as
# it finds an installed one: by the command's name, in the package's folder.
write_completion_driver() {
    cat >"$tmp/offers.sh" <<'DRIVER'
source /usr/share/bash-completion/bash_completion
__load_completion zudezir-cli || { echo "no completion for zudezir-cli" >&2; exit 1; }
registration=$(complete -p zudezir-cli) || exit 1
[[ $registration =~ -F\ ([^ ]+) ]] || { echo "not a completion function: $registration" >&2; exit 1; }
complete_function=${BASH_REMATCH[1]}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
# As readline splits "--speed=11": "=" is a word of its own.
COMP_LINE="$*"
COMP_LINE=${COMP_LINE// = /=}
COMP_LINE=${COMP_LINE% =}
[[ $* == *" =" ]] && COMP_LINE+="="
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$complete_function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort
DRIVER
}

offers() {
    (cd "$tmp/work" && env HOME="$tmp/home" PATH="$root/usr/bin:$PATH" \
        BASH_COMPLETION_USER_DIR="$root/usr/share/bash-completion" \
        bash --norc --noprofile "$tmp/offers.sh" "$@")
}

# expect_offers "WANTED ..." WORD... : the completion offers exactly these.
expect_offers() {
    local want got
    want=$(tr ' ' '\n' <<<"$1" | sort)
    shift
    got=$(offers "$@") || fail "completing '$*' failed"
    [ "$got" = "$want" ] || fail "completing '$*' offers:
$got
expected:
$want"
}

do_completion() {
    [ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    mkdir -p "$tmp/home" "$tmp/work/fw/sub" "$tmp/bin"
    touch "$tmp/work/fw/a.fir" "$tmp/work/fw/b.p32" "$tmp/work/fw/C.FIR" "$tmp/work/fw/notes.txt"
    write_completion_driver

    local speeds="1200 2400 4800 9600 19200 28800 38400 57600 115200"
    local line="--port -p --speed -b --handshake --trace --json -q -v --help"
    local coms="COM1 COM2 COM3 COM4 COM5 COM6"
    expect_offers "ports detect verify info flash station history doctor" zudezir-cli ""
    expect_offers "flash" zudezir-cli fl
    expect_offers "--help --version" zudezir-cli -
    expect_offers "$line" zudezir-cli detect -
    expect_offers "$line --all --ports" zudezir-cli flash fw/a.fir ""
    expect_offers "--ports --json --help" zudezir-cli station fw/a.fir ""
    expect_offers "fw/C.FIR fw/a.fir fw/b.p32 fw/sub" zudezir-cli station fw/
    expect_offers "COM2,COM1 COM2,COM2 COM2,COM3 COM2,COM4 COM2,COM5 COM2,COM6" zudezir-cli flash fw/a.fir --all --ports COM2,CO
    expect_offers "--csv --help" zudezir-cli history -
    expect_offers "--all --help" zudezir-cli ports ""
    expect_offers "--help" zudezir-cli doctor ""
    expect_offers "$coms" zudezir-cli detect --port ""
    expect_offers "$coms" zudezir-cli flash fw/a.fir -p CO
    expect_offers "$speeds" zudezir-cli detect --port COM1 --speed ""
    expect_offers "57600" zudezir-cli flash fw/a.fir -p COM2 -b 57
    expect_offers "115200" zudezir-cli detect --speed = 11
    expect_offers "hardware xonxoff" zudezir-cli flash --handshake ""
    # FILE: firmware files in either case and folders, nothing else; after
    # a port's value too.
    expect_offers "fw/C.FIR fw/a.fir fw/b.p32 fw/sub" zudezir-cli flash fw/
    expect_offers "fw/C.FIR fw/a.fir fw/b.p32 fw/sub" zudezir-cli flash --port COM1 fw/
    expect_offers "fw/C.FIR fw/a.fir fw/b.p32 fw/sub" zudezir-cli verify fw/
    expect_offers "fw/a.fir" zudezir-cli info fw/a

    # The speeds are the ones the program's own usage lists; the list in the
    # script only stands in for a program that cannot be asked.
    printf '#!/bin/sh\necho "S is one of 300, 600, 1200."\n' >"$tmp/bin/zudezir-cli"
    chmod +x "$tmp/bin/zudezir-cli"
    expect_offers "300 600 1200" "$tmp/bin/zudezir-cli" detect --speed ""
    expect_offers "$speeds" "$tmp/no-such/zudezir-cli" detect --speed ""

    # Every command and option the tool's usage names is completed.
    local commands command options option offered
    commands=$("$cli" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }' | sort -u)
    [ -n "$commands" ] || fail "no commands in zudezir-cli --help"
    offered=$(offers zudezir-cli "")
    for command in $commands; do
        grep -qx "$command" <<<"$offered" || fail "the completion does not offer the command $command"
        options=$("$cli" "$command" --help | { grep -oE '(^|[[ |(])--?[a-z][a-z-]*' || true; } |
            sed 's/^[[ |(]//' | sort -u)
        offered=$(offers zudezir-cli "$command" -)
        for option in $options; do
            grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option for $command"
        done
        offered=$(offers zudezir-cli "")
    done
}

# --- The maintainer script ------------------------------------------------

# The postinst runs systemd-tmpfiles --create on the package's entries when
# dpkg configures it, and passes DPKG_ROOT on; a failure there, or a system
# without systemd-tmpfiles, never fails the installation.
do_postinst() {
    if [ -z "${TMPFILES:-}" ]; then
        [ ! -e "$WORK/control/postinst" ] || fail "a postinst without tmpfiles.d entries"
        return 0
    fi
    local postinst=$WORK/control/postinst
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    mkdir -p "$tmp/bin" "$tmp/none"
    # A systemd-tmpfiles that writes down its arguments and then fails.
    printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$tmp/calls" >"$tmp/bin/systemd-tmpfiles"
    chmod +x "$tmp/bin/systemd-tmpfiles"
    sh -n "$postinst" || fail "postinst is not a valid shell script"
    local names
    names=$TMPFILES

    local action status
    for action in configure abort-upgrade; do
        rm -f "$tmp/calls"
        status=0
        env -u DPKG_ROOT PATH="$tmp/bin" /bin/sh "$postinst" "$action" 1.0 || status=$?
        [ $status -eq 0 ] || fail "postinst $action exited $status"
        [ "$(cat "$tmp/calls" 2>/dev/null)" = "--create $names" ] ||
            fail "postinst $action ran: $(cat "$tmp/calls" 2>/dev/null)"
    done
    rm -f "$tmp/calls"
    DPKG_ROOT=/target PATH="$tmp/bin" /bin/sh "$postinst" configure || fail "postinst with DPKG_ROOT failed"
    [ "$(cat "$tmp/calls")" = "--root=/target --create $names" ] || fail "postinst with DPKG_ROOT ran: $(cat "$tmp/calls")"
    rm -f "$tmp/calls"
    PATH="$tmp/bin" /bin/sh "$postinst" triggered whatever || fail "postinst triggered failed"
    [ ! -e "$tmp/calls" ] || fail "postinst triggered ran: $(cat "$tmp/calls")"
    PATH="$tmp/none" /bin/sh "$postinst" configure || fail "postinst without systemd-tmpfiles failed"
}

# --- The launcher ---------------------------------------------------------

snapshot() {
    (cd "$root" && find . -printf '%p %y %m %s %T@ %l\n' | sort)
}

# start_wizard DIR ENV... : runs the packaged launcher with the given
# environment and waits until the process is the packaged wizard; leaves its
# pid in $wizard_pid. The launcher execs the wizard, so it keeps one pid.
start_wizard() {
    local log=$1
    shift
    env -u XDG_DATA_HOME "$@" QT_QPA_PLATFORM=offscreen "$LAUNCH" >"$log" 2>&1 &
    wizard_pid=$!
    local want
    want=$(readlink -f "$wizard")
    local deadline=$((SECONDS + 120))
    while [ "$(readlink "/proc/$wizard_pid/exe" 2>/dev/null)" != "$want" ]; do
        if ! kill -0 "$wizard_pid" 2>/dev/null; then
            wait "$wizard_pid" || true
            fail "the launcher ended before starting the wizard: $(cat "$log")"
        fi
        [ $SECONDS -lt $deadline ] || fail "the wizard did not start within 120 s: $(cat "$log")"
        sleep 0.05
    done
    # The launcher had nothing to complain about.
    ! grep '^zudezir:' "$log" || fail "the launcher complained"
}

stop_wizard() {
    kill "$wizard_pid" 2>/dev/null || true
    wait "$wizard_pid" 2>/dev/null || true
}

expect_cwd() {
    local cwd
    cwd=$(readlink "/proc/$wizard_pid/cwd")
    [ "$cwd" = "$1" ] || fail "the wizard runs in $cwd, not $1"
}

# Every installed page is linked into the folder, except the names given.
expect_links() {
    local folder=$1 page
    shift
    for page in $(source_pages); do
        case " $* " in *" $page "*) continue ;; esac
        [ -L "$folder/$page" ] || fail "$folder/$page is not a link"
        [ "$(readlink "$folder/$page")" = "$(readlink -f "$pages/$page")" ] ||
            fail "$folder/$page points to $(readlink "$folder/$page")"
    done
}

do_launcher() {
    tmp=$(mktemp -d)
    trap 'stop_wizard; rm -rf "$tmp"' EXIT
    wizard_pid=
    local before
    before=$(snapshot)
    LAUNCH=$launcher

    # A first start: the folder (path with a space) is made private and
    # filled with links.
    local data="$tmp/my data"
    start_wizard "$tmp/first.log" HOME="$tmp/home" XDG_DATA_HOME="$data"
    expect_cwd "$data/zudezir"
    stop_wizard
    expect_links "$data/zudezir"
    [ "$(stat -c %a "$data")" = 700 ] && [ "$(stat -c %a "$data/zudezir")" = 700 ] ||
        fail "the new folders are not private: $(stat -c '%a %n' "$data" "$data/zudezir")"

    # Without XDG_DATA_HOME, or with a relative one (invalid, ignored), the
    # folder is ~/.local/share/zudezir; started through a link to the
    # launcher, as from a user's own bin folder.
    mkdir -p "$tmp/bin" "$tmp/cwd"
    ln -s "$launcher" "$tmp/bin/zudezir"
    LAUNCH=$tmp/bin/zudezir
    start_wizard "$tmp/default.log" HOME="$tmp/home2"
    expect_cwd "$tmp/home2/.local/share/zudezir"
    stop_wizard
    expect_links "$tmp/home2/.local/share/zudezir"
    cd "$tmp/cwd"
    start_wizard "$tmp/relative.log" HOME="$tmp/home3" XDG_DATA_HOME=rel/data
    expect_cwd "$tmp/home3/.local/share/zudezir"
    stop_wizard
    cd "$WORK"
    [ -z "$(ls -A "$tmp/cwd")" ] || fail "a relative XDG_DATA_HOME was used: $(ls -A "$tmp/cwd")"
    LAUNCH=$launcher

    # A folder from an earlier install and a user's own files: stale and
    # dangling links are made again, the user's files are kept.
    local folder=$tmp/user/zudezir
    mkdir -p "$folder" "$tmp/old"
    echo "my own page" >"$folder/Step1.html"
    echo "old page" >"$tmp/old/Step2.html"
    ln -s "$tmp/old/Step2.html" "$folder/Step2.html"
    ln -s /nonexistent/zudezir/Step3.html "$folder/Step3.html"
    printf '[Settings]\nLastFile=/home/me/fw.fir\n' >"$folder/Zudezir.ini"
    echo "<html>infos</html>" >"$folder/FileInfos.html"
    start_wizard "$tmp/again.log" HOME="$tmp/home" XDG_DATA_HOME="$tmp/user"
    expect_cwd "$folder"
    stop_wizard
    expect_links "$folder" Step1.html
    [ ! -L "$folder/Step1.html" ] && [ "$(cat "$folder/Step1.html")" = "my own page" ] ||
        fail "the user's own Step1.html was replaced"
    [ "$(cat "$tmp/old/Step2.html")" = "old page" ] || fail "the old link's target was written"
    [ "$(cat "$folder/Zudezir.ini")" = "$(printf '[Settings]\nLastFile=/home/me/fw.fir')" ] ||
        fail "Zudezir.ini was changed"
    [ "$(cat "$folder/FileInfos.html")" = "<html>infos</html>" ] || fail "FileInfos.html was changed"

    # A folder that cannot be made: the launcher says so, names it, and
    # does not start the wizard.
    echo "not a folder" >"$tmp/file"
    local status=0 out
    out=$(env HOME="$tmp/home" XDG_DATA_HOME="$tmp/file" QT_QPA_PLATFORM=offscreen "$launcher" 2>&1) || status=$?
    [ $status -eq 1 ] || fail "the launcher exited $status for a folder it cannot make: $out"
    [[ "$out" == "zudezir: "*"$tmp/file/zudezir"* ]] || fail "the launcher's message: $out"

    [ "$(snapshot)" = "$before" ] || fail "the installed tree was changed:
$(diff <(echo "$before") <(snapshot))"
}

case ${1:-} in
    build) do_build ;;
    layout) do_layout ;;
    docs) do_docs ;;
    lintian) do_lintian ;;
    manpages) do_manpages ;;
    desktop) do_desktop ;;
    cli) do_cli ;;
    completion) do_completion ;;
    postinst) do_postinst ;;
    launcher) do_launcher ;;
    *) fail "usage: package_test.sh build|layout|docs|lintian|manpages|desktop|cli|completion|postinst|launcher" ;;
esac
