// The XML component: a small tree (XmlNode, XmlAttribute), a forgiving
// single-pass parser (XmlNode::Load) and a writer (XmlNode::GetXml) for the
// updater's settings files, with the entity table and the two option
// records. Single-byte oriented; searches step over double-byte characters
// of the system code page (platform/CodePage.h).
#pragma once

#include "xml/XmlEntity.h"
#include "xml/XmlNode.h"
#include "xml/XmlOptions.h"
