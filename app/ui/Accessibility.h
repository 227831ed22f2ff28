// What screen readers are told about controls whose standard description falls short.
#pragma once

namespace Accessibility {

// Installs, once per process, the descriptions below in Qt's accessibility layer:
// - a picker (QComboBox) with an accessible name is named by it, with its current item as its
//   value; outside Linux Qt does so itself, on Linux it names a picker by its current item;
// - a plain widget that is a window of its own is a window, not an unnamed part of one.
void install();

} // namespace Accessibility
