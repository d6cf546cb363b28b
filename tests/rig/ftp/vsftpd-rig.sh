#!/bin/bash
# Prepares a vsftpd test server under DIR: its own config, a local test user,
# sparse download files and an uploads directory on a small tmpfs.
#   vsftpd-rig.sh prepare DIR     writes DIR/vsftpd.conf and DIR/root
#   vsftpd-rig.sh drain DIR       runs until killed: empties the upload file
#                                 every 20 ms so that long uploads at many
#                                 Gbit/s never fill the tmpfs
#   vsftpd-rig.sh cleanup DIR     unmounts and removes DIR
# Start the server with: [ip netns exec NS] vsftpd DIR/vsftpd.conf
# (it stays in the foreground; end it by its pid).
set -euo pipefail
cmd="$1"; dir="$2"
user="${VFTP_USER:-vftpuser}"
pass="${VFTP_PASS:-vftp-test-pass}"
# shellcheck source=ftp-tree.sh
. "$(dirname "$0")/ftp-tree.sh"
case "$cmd" in
prepare)
    ftp_tree_user "$user" "$pass"
    ftp_tree_prepare "$dir"
    mkdir -p "$dir/empty"
    chmod 555 "$dir/empty"
    cat > "$dir/vsftpd.conf" <<CONF
listen=NO
listen_ipv6=YES
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_root=$dir/root
chroot_local_user=NO
lock_upload_files=NO
pasv_enable=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
log_ftp_protocol=YES
xferlog_enable=YES
xferlog_std_format=NO
vsftpd_log_file=$dir/vsftpd.log
max_clients=0
max_per_ip=0
idle_session_timeout=120
data_connection_timeout=120
connect_from_port_20=NO
CONF
    ;;
drain)
    ftp_tree_drain "$dir"
    ;;
cleanup)
    ftp_tree_cleanup "$dir"
    ;;
*)
    echo "usage: vsftpd-rig.sh prepare|drain|cleanup DIR" >&2
    exit 2
    ;;
esac
