#!/usr/bin/env bash
# The Debian package, unpacked as a user's system would get it.
#
#   package_test.sh build      cpack into $WORK, unpack into $WORK/root
#   package_test.sh layout     control fields, file list, modes, binaries
#   package_test.sh manpages   compressed, rendered without warnings, in step
#                              with the README's exit statuses and the tool's
#                              commands
#   package_test.sh desktop    the desktop entry starts the packaged launcher
#   package_test.sh cli        the packaged zudezir-cli runs
#   package_test.sh launcher   each user's program folder
#
# Environment: CPACK, BUILD (the build tree), SOURCE, WORK, VERSION.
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
    dpkg-deb -c "$deb" >"$WORK/contents"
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

    # Exactly these files, so that nothing of the build or the tests leaks in.
    local expected actual
    expected=$(
        {
            printf '%s\n' usr/bin/zudezir usr/bin/zudezir-cli usr/lib/zudezir/zudezir \
                usr/share/applications/zudezir.desktop \
                usr/share/icons/hicolor/64x64/apps/zudezir.png \
                usr/share/man/man1/zudezir.1.gz usr/share/man/man1/zudezir-cli.1.gz
            source_pages | sed 's|^|usr/share/zudezir/|'
        } | sort
    )
    actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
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
        gzip -t "$gz" || fail "$page.1.gz is not a valid gzip file"
        # Byte 3 holds the flags (no file name stored), bytes 4-7 the time
        # stamp (zero): a rebuild gives the same package.
        [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] ||
            fail "$page.1.gz stores a name or a time stamp (gzip -n)"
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
    manpages) do_manpages ;;
    desktop) do_desktop ;;
    cli) do_cli ;;
    launcher) do_launcher ;;
    *) fail "usage: package_test.sh build|layout|manpages|desktop|cli|launcher" ;;
esac
