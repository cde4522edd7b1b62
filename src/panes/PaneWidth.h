#pragma once
// The panes are laid out at their design width. In a wider window the
// editor widens the pane shown, and the pane's controls follow: what spans
// a column grows, what sits at the right edge moves along, and the rest
// keeps its place at the top left.
class QWidget;

namespace panes {

enum class WidthRule { Grow, MoveRight };

// From now on, each change of the parent's width grows or moves `control`
// by that change. The parent's present width is where it starts from.
void followParentWidth(QWidget* control, WidthRule rule);

} // namespace panes
