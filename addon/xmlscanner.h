#pragma once
// The small XML scanner of the settings import: just enough of XML to find a
// <setting> element by its id in the form Kodi writes since version 18, and
// the rule that cuts every scraped value.

#include <cstddef>
#include <string>

// The longest a value may be, and the longest host name in the version 2
// form (253 characters: the longest a DNS name can be).
const size_t kMaxValueLength = 20;
const size_t kMaxHostLength = 253;

// The value that starts at start: up to the first space, double quote,
// control byte (below 0x20) or DEL, at most maxlength characters, ending at
// end (or at the end of the text). The printed command line is split into
// words at spaces, so nothing that splits or ends a word stays in a value.
std::string CutValue(const std::string& text, size_t start, size_t end, size_t maxlength = kMaxValueLength);

// Whether the root element of the text is <settings> with an attribute
// version="2" (or '2'); an XML declaration, processing instructions,
// comments, a document type and white space may come before it.
bool IsVersion2Settings(const std::string& text);

// The value of one key in the version 2 form: the text of the first
// <setting> element whose id attribute is exactly the key (other attributes
// change nothing), with its character references decoded (&amp; &lt; &gt;
// &quot; &apos;, &#N; and &#xH;, UTF-8 encoded above 0x7f; the text ends at
// a reference that is malformed or names no character), then cut by
// CutValue, which decoded characters end as well: at most kMaxValueLength
// characters, or kMaxHostLength for "hostip" (a full host name). Empty for
// an empty element (<setting id="x" /> or <setting id="x"></setting>) or
// when no element carries that id.
std::string SettingElementValue(const std::string& text, const std::string& key);
