#pragma once
// The TLS settings of every connection the program opens: the system's
// authorities, plus those of the file named by CRATELOOM_TLS_CA_FILE (PEM,
// one or more certificates) when it is set. Peer and host are always
// checked; there is no setting that turns the check off.
#include <QSslConfiguration>

namespace net {

inline constexpr const char* kCaFileVariable = "CRATELOOM_TLS_CA_FILE";

// Read afresh on each call, so a changed setting counts for the next request.
// A set but unreadable file is written to the system log and adds nothing.
QSslConfiguration tlsConfiguration();

} // namespace net
