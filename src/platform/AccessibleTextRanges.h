#pragma once

#include <QAccessible>
#include <QString>

// Ranges of a node's text as a screen reader reads them through the
// desktop's accessibility bridge (Qt's AT-SPI adaptor), where Qt 6.4 and
// its web engine answer wrongly.
namespace AccessibleTextRanges {

// The word or sentence of `text` at `offset` (-1: the text's end), with its
// range; an empty text and the range -1..-1 when the offset lies outside the
// text. At the text's end, the last word or sentence. Qt's own search for
// the item's end never returns once it reaches the text's end, and a screen
// reader asks for the word there.
QString itemAt(const QString &text, int offset, QAccessible::TextBoundaryType boundary, int *startOffset, int *endOffset);

// Makes the bridge answer, for the text of every node (the web engine's
// fields above all, whose interfaces are the engine's own):
// - an attribute run that ends where it starts (the engine's fields give
//   one at every offset) as one run over the whole text, without
//   attributes: a screen reader that joins the runs to find the text's
//   language read the text one character short ("Crabs walk sideway.");
// - the word or sentence at an offset by itemAt.
// Does nothing until the bridge is up, and once it is mended; cheap to
// call again. Main thread.
void mendBridge();

} // namespace AccessibleTextRanges
