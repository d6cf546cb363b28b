#!/bin/bash
# proftpd and pure-ftpd as test servers, run from their Debian packages
# unpacked into a folder of the build: installed, they would replace vsftpd
# (all of them provide ftp-server), and no service of theirs is started.
#   ftpd-rig.sh unpack BIN              downloads proftpd-core, pure-ftpd and
#                                       pure-ftpd-common and unpacks them into
#                                       BIN (once; later calls only check)
#   ftpd-rig.sh prepare SERVER DIR BIN  SERVER proftpd or pure-ftpd: its own
#                                       config under DIR, the local test user,
#                                       the served tree (DIR/root) and, for
#                                       pure-ftpd, the user made by pure-pw
#   ftpd-rig.sh command SERVER DIR BIN  prints the server's command line, one
#                                       argument a line (foreground, port 21,
#                                       both families)
#   ftpd-rig.sh drain DIR               as vsftpd-rig.sh drain
#   ftpd-rig.sh cleanup DIR             unmounts and removes DIR
# Start the server with: [ip netns exec NS] <the command's arguments>; it
# stays in the foreground; end it by its pid.
set -euo pipefail
cmd="${1:-}"
user="${VFTP_USER:-vftpuser}"
pass="${VFTP_PASS:-vftp-test-pass}"
# Each server's passive ports, apart so that two can share a namespace.
proftpd_pasv="40000 40999"
pureftpd_pasv="41000:41999"
# shellcheck source=ftp-tree.sh
. "$(dirname "$0")/ftp-tree.sh"

unpacked() {
    [ -x "$1/usr/sbin/proftpd" ] && [ -x "$1/usr/sbin/pure-ftpd" ] && [ -x "$1/usr/bin/pure-pw" ]
}

unpack() {
    local bin="$1"
    mkdir -p "$bin"
    # Two test runs may ask at once: one unpacks, the other waits for it.
    exec 9>"$bin.lock"
    flock 9
    if unpacked "$bin"; then
        return 0
    fi
    local debs="$bin/debs"
    rm -rf "$debs"
    mkdir -p "$debs"
    chmod 777 "$debs" # apt's download user writes there
    local pkgs=(proftpd-core pure-ftpd pure-ftpd-common)
    if ! (cd "$debs" && apt-get download -q "${pkgs[@]}" >/dev/null 2>&1); then
        # A machine whose package lists were never fetched.
        apt-get -o DPkg::Lock::Timeout=600 update -qq
        (cd "$debs" && apt-get download -q "${pkgs[@]}" >/dev/null)
    fi
    local deb
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$bin"
    done
    unpacked "$bin"
}

prepare_proftpd() {
    local dir="$1" uid gid hash
    uid="$(id -u "$user")"
    gid="$(id -g "$user")"
    # proftpd's own user file, so no PAM or system account file is involved.
    hash="$(PASS="$pass" python3 -c 'import os, crypt; print(crypt.crypt(os.environ["PASS"], crypt.mksalt(crypt.METHOD_SHA512)))' 2>/dev/null)"
    printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$hash" "$uid" "$gid" "$dir/root" > "$dir/ftpd.passwd"
    chmod 600 "$dir/ftpd.passwd"
    cat > "$dir/proftpd.conf" <<CONF
ServerName "velmar rig proftpd"
ServerType standalone
DefaultServer on
Port 21
UseIPv6 on
User nobody
Group nogroup
Umask 022
MaxInstances 100
PassivePorts $proftpd_pasv
UseReverseDNS off
WtmpLog off
TimeoutIdle 120
TimeoutNoTransfer 120
TimeoutStalled 120
AuthOrder mod_auth_file.c
AuthUserFile $dir/ftpd.passwd
RequireValidShell off
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable $dir/proftpd.delay
SystemLog $dir/proftpd.log
TransferLog $dir/xferlog
LogFormat velmar "%{%s}t.%{millisecs} %a %m %J %s"
ExtendedLog $dir/commands.log ALL velmar
<IfModule mod_ident.c>
  IdentLookups off
</IfModule>
<Directory />
  AllowOverwrite on
</Directory>
CONF
}

prepare_pureftpd() {
    local dir="$1" bin="$2" uid gid
    uid="$(id -u "$user")"
    gid="$(id -g "$user")"
    rm -f "$dir/pureftpd.passwd" "$dir/pureftpd.pdb"
    # pure-pw asks for the password twice; its default hashing is the slow one.
    printf '%s\n%s\n' "$pass" "$pass" |
        "$bin/usr/bin/pure-pw" useradd "$user" -f "$dir/pureftpd.passwd" -u "$uid" -g "$gid" \
            -d "$dir/root" >/dev/null
    "$bin/usr/bin/pure-pw" mkdb "$dir/pureftpd.pdb" -f "$dir/pureftpd.passwd" >/dev/null
}

command_of() {
    local server="$1" dir="$2" bin="$3"
    case "$server" in
    proftpd)
        printf '%s\n' "$bin/usr/sbin/proftpd" -n -q -c "$dir/proftpd.conf"
        ;;
    pure-ftpd)
        # -S ,21: port 21 on every address of both families; -E: no
        # anonymous login; -H: no name look-ups; -f none: no syslog.
        printf '%s\n' "$bin/usr/sbin/pure-ftpd" -S ,21 -l "puredb:$dir/pureftpd.pdb" -E -H \
            -p "$pureftpd_pasv" -c 100 -C 100 -I 2 -u 1 -f none -g "$dir/pure-ftpd.pid"
        ;;
    *)
        echo "unknown server: $server" >&2
        return 2
        ;;
    esac
}

case "$cmd" in
unpack)
    unpack "$2"
    ;;
prepare)
    server="$2"; dir="$3"; bin="$4"
    unpacked "$bin" || { echo "not unpacked: $bin (ftpd-rig.sh unpack)" >&2; exit 1; }
    ftp_tree_user "$user" "$pass"
    ftp_tree_prepare "$dir"
    case "$server" in
    proftpd) prepare_proftpd "$dir" ;;
    pure-ftpd) prepare_pureftpd "$dir" "$bin" ;;
    *) echo "unknown server: $server" >&2; exit 2 ;;
    esac
    ;;
command)
    command_of "$2" "$3" "$4"
    ;;
drain)
    ftp_tree_drain "$2"
    ;;
cleanup)
    ftp_tree_cleanup "$2"
    ;;
*)
    echo "usage: ftpd-rig.sh unpack BIN | prepare|command SERVER DIR BIN | drain|cleanup DIR" >&2
    exit 2
    ;;
esac
