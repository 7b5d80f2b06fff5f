// How a unit's serial number reads in --list and the record of a hidden run.
#pragma once

#include "afxwin.h"

// `serial "<text>"`; for a unit whose serial number is missing or shared
// with another present unit, which the system names by its place on the
// bus instead (an id whose second character is '&'), `serial number shared
// or missing`: the person then tells two such units apart by their nodes.
CString TavrelSerialText(const CString& strSerial);
