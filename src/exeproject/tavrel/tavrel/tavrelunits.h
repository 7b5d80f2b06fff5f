// The attached mass-storage units as people see them: each one's texts and
// what DORV makes of it (the identification and the challenge), and a
// device's stored codes in words.
#pragma once

#include <cstdint>
#include <vector>

#include "afxwin.h"

// One attached unit as --list shows it.
struct CTavrelUnitReport {
    enum Verdict { CAMERA, CAMERA_INTERNAL, OTHER_IDS, NOT_IDENTIFIED, FAILED_CHALLENGE, NO_ACCESS };
    // For people, control characters replaced: the unit's texts and its name
    // (on Linux its nodes, elsewhere the interface path).
    CString strVendor, strProduct, strRevision, strSerial, strName;
    CString strPath;  // the interface path, as the system gave it
    // The hardware id's vendor and product fields as the library reads them.
    wchar_t tszIdVendor[9] = {}, tszIdProduct[17] = {};
    Verdict nVerdict = OTHER_IDS;
    CString strVerdict;  // the verdict in words
    BOOL IdsMatch() const { return nVerdict != OTHER_IDS; }
};

// Every mass-storage interface, judged against the vendor and product
// texts. Units with other ids are not opened; the others are asked the
// identification and the challenge, never sent anything else.
std::vector<CTavrelUnitReport> ProbeMassStorageUnits(LPCTSTR pszVendor, LPCTSTR pszProduct);
// The report's texts for one found unit, the only place where device texts
// enter a report; FALSE when its hardware id has no vendor and product.
class C_LMUsbDeviceInfo;
BOOL DescribeMassStorageUnit(C_LMUsbDeviceInfo& info, CTavrelUnitReport& report);
// A found unit in one text for people: vendor, product, serial and the
// unit's name. Nothing is opened.
CString DescribeUnit(C_LMUsbDeviceInfo& info);

// A device's stored codes in words: "CHECK CONDITION, sense key 5, ASC 24,
// ASCQ 00" for a packed sense code, "request failed: ..." for a system
// error; empty when both are 0.
CString TavrelCommandFailureText(uint32_t dwError, uint32_t dwSense);

// `serial "<text>"`; for a unit whose serial number is missing or shared
// with another present unit, which the system names by its place on the
// bus instead (an id whose second character is '&'), `serial number shared
// or missing`: the person then tells two such units apart by their nodes.
CString TavrelSerialText(const CString& strSerial);
