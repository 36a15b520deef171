#pragma once

class QWidget;

// Gallery pages of the record rows, the list selection, the chips, pills and the switcher.
namespace mosswick::gallery {

[[nodiscard]] QWidget* recordRowsPage(bool rtl);
[[nodiscard]] QWidget* selectionPage(bool rtl);
[[nodiscard]] QWidget* chipsAndPillsPage(bool rtl);

} // namespace mosswick::gallery
