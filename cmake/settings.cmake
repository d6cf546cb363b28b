# Built-in settings of the program. Each becomes a macro in the generated
# header velmar_settings.h. Override with -DNAME=value at configure time.
# Host names of our own choosing use the reserved .example domain.
macro(velmar_setting name value doc)
    set(${name} "${value}" CACHE STRING "${doc}")
endmacro()

velmar_setting(VELMAR_APP_NAME "velmar" "application name, part of the single-instance name")

# Test portal and the web-server host of the WAN-address requests. The web
# host is kept in the program in letter-pair form (a-p per half byte).
velmar_setting(VELMAR_PORTAL_HOST "portal.velmar.example" "host of the test portal (HTTP, port 80)")
velmar_setting(VELMAR_WEB_HOST "ip.velmar.example" "web-server host asked for the WAN addresses")
# Letter-pair form of a text: each byte as two letters a-p, high half first.
function(velmar_letter_pair out text)
    string(HEX "${text}" _hex)
    foreach(_p "f;p" "e;o" "d;n" "c;m" "b;l" "a;k" "0;a" "1;b" "2;c" "3;d" "4;e" "5;f" "6;g" "7;h" "8;i" "9;j")
        list(GET _p 0 _from)
        list(GET _p 1 _to)
        string(REPLACE "${_from}" "${_to}" _hex "${_hex}")
    endforeach()
    set(${out} "${_hex}" PARENT_SCOPE)
endfunction()
velmar_letter_pair(VELMAR_WEB_HOST_ENC "${VELMAR_WEB_HOST}")
# Key material of the portal's reply scrambling, shared with the portal:
# the three characters that stand for "=", "+" and "/" in the transport text,
# a 20-character key (UTF-8; used as two-byte units, low byte first) and a
# 5-byte sequence as 10 hexadecimal digits.
velmar_setting(VELMAR_PORTAL_B64_SUBST "*-_" "stand-ins for the Base64 characters = + / in portal replies")
velmar_setting(VELMAR_PORTAL_XOR_KEY "VelmarZendro速率金鑰2021" "20-character key of the portal reply scrambling")
velmar_setting(VELMAR_PORTAL_XOR_SEQ "5ac3179e42" "5-byte sequence of the portal reply scrambling (hex)")
# Substitution letters of the report's authentication code, for the characters
# ". 0 1 2 3 4 5 6 7 8 9 :" in that order (12 upper-case letters; the portal
# computes the same code, so both sides must hold the same table).
velmar_setting(VELMAR_AUTH_SUBST "PKDWMRAVTGCX" "authentication-code substitution letters for .0123456789:")
velmar_setting(VELMAR_PING_HOST "ftp1.velmar.example" "built-in first FTP test host, pinged over IPv4 and IPv6 at each run")
velmar_setting(VELMAR_ROUTE4_TARGET "198.51.100.53" "IPv4 destination whose route names the IPv4 interface (looked up, never contacted)")
velmar_setting(VELMAR_ROUTE6_TARGET "2001:db8::53" "IPv6 address of the provider's resolver whose route names the IPv6 interface")

# Fall-back test parameters, used when the portal gives none: the FTP test
# server and its login (one text, both user name and password).
velmar_setting(VELMAR_FALLBACK_FTP_HOST "ftp.velmar.example" "FTP test server of the fall-back test parameters")
velmar_setting(VELMAR_FALLBACK_FTP_LOGIN "qzv" "FTP user name and password of the fall-back test parameters")
# The portal's report address, kept in the program in letter-pair form.
velmar_setting(VELMAR_REPORT_URL "http://portal.velmar.example/app/report.aspx" "report address of the portal")
velmar_letter_pair(VELMAR_REPORT_URL_ENCODED "${VELMAR_REPORT_URL}")
# Download page shown on the version screens when the portal names none.
velmar_setting(VELMAR_DOWNLOAD_PAGE "http://www.velmar.example/download" "download page for a newer version when the portal names none")
# Trace-configuration defaults: video hosts to trace, resolvers to ask (two
# IPv4, then two IPv6 addresses, comma-separated) and the report address.
velmar_setting(VELMAR_TRACE_DEFAULT_URLS "video1.velmar.example,video2.velmar.example,video3.velmar.example" "three video hosts of the trace configuration")
velmar_setting(VELMAR_TRACE_DEFAULT_DNS "192.0.2.53,198.51.100.53,2001:db8::53,2001:db8:1::53" "four resolvers of the trace configuration")
velmar_setting(VELMAR_TRACE_REPORT_URL "http://portal.velmar.example/app/trace_report.aspx" "report address of the trace configuration")
# Key with which the result's QR text is scrambled; the provider's scanner
# holds the same key. Eight printable ASCII characters.
velmar_setting(VELMAR_QR_XOR_KEY "Qr8vLm3K" "8-character key of the scrambled QR text of the result")
string(LENGTH "${VELMAR_QR_XOR_KEY}" _velmar_qr_key_len)
if(NOT _velmar_qr_key_len EQUAL 8 OR NOT VELMAR_QR_XOR_KEY MATCHES "^[ -~]+$" OR VELMAR_QR_XOR_KEY MATCHES "[\"\\]")
    message(FATAL_ERROR "VELMAR_QR_XOR_KEY must be 8 printable ASCII characters without quote or backslash")
endif()
# Host of the report upload (POST /app/report.aspx, port 80); the portal by
# default. Kept in the program in letter-pair form.
velmar_setting(VELMAR_REPORT_HOST "portal.velmar.example" "host that receives the test reports")
velmar_letter_pair(VELMAR_REPORT_HOST_ENC "${VELMAR_REPORT_HOST}")
