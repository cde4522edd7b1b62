#pragma once
// The promotion items of the Help menu and the shell's hooks to them.
class QMenu;

namespace outreach {
// The Help menu's mailing-list, what's-new, advertisement and support items,
// in that order, after configuring the popover, the mailing list and the
// check (which it starts).
void addPromotionItems(QMenu* help);
// Fills the shell's addPromotionItems, showSubscribeWindow, whatsNewWaiting,
// whatsNewShowPage and showSocialMedia; called at start-up.
void registerPromotion();
} // namespace outreach
