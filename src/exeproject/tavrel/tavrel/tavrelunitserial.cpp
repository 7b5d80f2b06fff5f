/*
 * Turns a unit's serial into the text people see, with one fixed phrase for serials the system
 * generated.
 */
#include "tavrelunitserial.h"

#include "usbnames.h"

CString TavrelSerialText(const CString& strSerial)
{
    if (usbnames::GeneratedInstance(static_cast<LPCTSTR>(strSerial))) return CString(L"serial number shared or missing");
    CString str;
    str.Format(L"serial \"%s\"", static_cast<LPCTSTR>(strSerial));
    return str;
}
