// The result codes of the XML subsystem's node, sink and parser operations.
// Their values are fixed: callers store and compare them. A value may stand
// for one condition in one operation and another elsewhere; each name says
// which. The node index returns the hash table's own codes (CBaseResult).
#pragma once

enum XmlResult : int {
    XML_OK = 0,
    XML_PARSE_PROBLEM = 1,   // Parse: the library reported a problem, or the
                             // document was malformed or refused
    XML_WRITE_FAILED = 2,    // a sink did not take a piece; Write: no sink
    XML_NO_INPUT = 2,        // Parse: a null or empty text or file name
    XML_NO_MEMORY = 3,       // out of memory, or a node that is not valid
    XML_NO_PARSER = 3,       // Parse: no SAX parser or no tree builder
    XML_NULL_NODE = 4,       // a null node (or index) was given
    XML_KEY_MISSING = 4,     // IndexChildren: a child without the key's sub-path
    XML_DUPLICATE_KEY = 5,   // IndexChildren: a key indexed before
    XML_NULL_TEXT = 6,       // AppendText: a null text
};
