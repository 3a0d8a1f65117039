#pragma once

#include <QString>

// The proxy parameters of the HTTP client: an empty host means a direct connection.
// The proxy resolution writes both fields every time it runs, so a later resolution that
// finds nothing also clears an earlier proxy. A port of 0 is kept as it is (never
// replaced by a default), so such a proxy fails to connect.
struct TProxyParameters {
    QString Host;
    int Port = 0;

    bool operator==(const TProxyParameters&) const = default;
};
