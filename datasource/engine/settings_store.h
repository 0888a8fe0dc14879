// Loading and saving the current scan settings in the data source's profile. The values live in
// the section named after the current set ("Current Setting" of "Scan Settings" + "_SET"); each
// field has a key, a load default and a range, and a value outside its range is replaced by the
// default on its own, never the record as a whole.
#pragma once

namespace lumo {

// Fills gSession.settings from the profile. setName is only the default used when
// "Current Setting" is missing ("Untitle" when null).
void LoadScanSettings(const char* setName);

// Writes all 42 keys of the record to the profile, unvalidated.
void SaveScanSettings(const char* setName);

// When "OEM" of "Scan Settings" is 1, switches the profile to a per-application file named after
// the calling application's product name (first 8 characters, blanks as '_', + ".INI"), kept in
// the per-user configuration folder.
void ApplyOemSwitch();

// The per-application profile file name for a product name, reduced to a plain file name: no
// folder separators, no leading dot, no control characters.
void BuildOemProfileName(const char* productName, char* buffer, unsigned size);

}  // namespace lumo
