// Which window the posters may queue to; opened by the window once it can
// take events, closed before it is destroyed.
#pragma once

class velmar_3Dialog;

namespace velmar_ui_detail {
void vOpenPostGate(const velmar_3Dialog* window);
void vClosePostGate(const velmar_3Dialog* window);
} // namespace velmar_ui_detail
