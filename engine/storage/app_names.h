#pragma once

// How apps are named: the display name of a bundle, the vendor part of a
// bundle id, the shape of the ids that support folders are named after, and
// a readable name for an id whose app is gone. Pure functions; any thread.

#include <string>
#include <string_view>

namespace tarn {

// The text without Unicode format characters (general category Cf: soft
// hyphen, zero-width spaces and joiners, direction marks and controls, the
// byte order mark...), trimmed of white space. Bytes that are not UTF-8 stay.
std::string cleanName(std::string_view name);

// The lower-case first two parts of a bundle id ("com.Google.Chrome" gives
// "com.google"); the whole lower-cased id when it has fewer than two.
std::string vendorOf(std::string_view bundleID);

// Whether a name has the shape of a bundle id that a leftover can carry:
// three or more parts between dots; the first a lower-case ASCII letter
// followed by lower-case letters, digits and "-"; the second ASCII letters,
// digits and "-"; the others ASCII letters, digits, "_" and "-".
bool isLeftoverID(std::string_view name);

// A display name for a bundle id of two or more parts: the vendor (second
// part, first letter upper-cased), then a space and the last part unless
// that is a generic word (app, mac, client, helper...) or the vendor again.
// "com.acme.Editor" gives "Acme Editor", "com.acme.client" gives "Acme".
std::string appNameFromID(std::string_view bundleID);

}  // namespace tarn
