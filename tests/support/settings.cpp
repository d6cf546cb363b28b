/*
 * Swaps a freshly started settings record in through the global pointer.
 */
#include "support/settings.h"

#include "gCommon.h"

namespace vtest {

void vFreshSettings() {
    WEXA::gpCom = new WEXA::gCommon();
    WEXA::gpCom->CStartAppSetting();
}

} // namespace vtest
