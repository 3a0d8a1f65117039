#pragma once

// Horizontal placement of a control's text, shared by the input controls and the owner-drawn
// buttons (one set of names for both, as the controls' users expect).
enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
