#pragma once

#include <QString>

// HTML character references and text cleaning. Each function reads its
// argument and returns a result (the argument itself where noted, else a
// new string); none logs. "Character" means a UTF-16 code unit.

// Named Latin-1 references (&eacute;, case-sensitive), the five XML
// entities and numeric references (&#65; &#x41;) become their characters.
// The text itself when it holds no "&".
QString wf_decodeHTMLCharacterEntities(const QString &text);
// "&", "<" and ">" become "&amp;", "&lt;" and "&gt;"; nothing else changes.
QString wf_encodeHTMLCharacterEntities(const QString &text);
// The five XML entities, matched in any letter case, "&amp;" first.
QString replaceOccuranceOfSpecialCharacters(const QString &strStringToReplaced);

// The first character lies in the private use area U+E000…U+F8FF.
bool isEmoji(const QString &text);
// Some composed character sequence of the text is an emoji as above.
bool isIncludingEmoji(const QString &text);
// The text equals "â" in any letter case (the first byte of a broken dash).
bool isMDashOrNDash(const QString &text);
// The first character is U+0080, U+0093 or U+0094.
bool nonPrintableChar(const QString &text);
// Private-use sequences become one blank, the broken dash triples
// "â" U+0080 U+0093/U+0094 become "–"/"—", stray U+0080/U+0093/U+0094 go.
QString stringByRemovingInvalidCharacters(const QString &text);
// The fixed clean-up table of body texts (typographic references to plain
// characters).
QString removeSpecialHTMLCharactersFromBodyText(const QString &text);

// The character at `index`, or 0 past the end.
char16_t characterAtIndexFailSafe(const QString &text, quint64 index);
// The text without colons.
QString removeSpecialCharacters(const QString &text);
