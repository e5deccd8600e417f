#include "xml/XmlOptions.h"

XmlParseOptions DefaultParseOptions;
XmlWriteOptions DefaultWriteOptions;
