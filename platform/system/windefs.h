// Windows types, constants and records used by the code above the system
// layer. On Windows the SDK supplies them; elsewhere this header declares
// exactly the subset the project uses, written from the public documentation.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <hidsdi.h>
#include <hidpi.h>

#else  // !_WIN32

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
// With WINAPI and CALLBACK empty, declarations spelled for Windows compile unchanged; CONST is
// plain const.
#define CONST const

// BOOL is an int, not bool: TRUE and FALSE are 1 and 0, and any nonzero value counts as true, so
// test against FALSE rather than TRUE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned char BOOLEAN;
typedef char CHAR;
// The <cstdint> types fix the widths: DWORD, ULONG and LONG stay 32 bits even where long is 64, so
// records holding them keep Windows' field sizes.
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int INT;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// The _PTR types follow the pointer width, as WPARAM, LPARAM and LRESULT below do, so a pointer
// fits in any of them.
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef size_t SIZE_T;
typedef LONG NTSTATUS;
typedef LONG HRESULT;
// WCHAR is wchar_t, 32 bits on Linux, so WCHAR strings and arrays take twice the room they take on
// Windows; text crosses that gap through textconv.
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef USHORT* PUSHORT;

// HANDLE and HDEVINFO are untyped pointers, while HWND, HINSTANCE, HICON and HDC point to distinct
// incomplete structs, so the compiler refuses to mix those handle kinds.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HDC__* HDC;
typedef void* HDEVINFO;
typedef void* HDEVNOTIFY;
// An entry point looked up by name arrives as this no-argument function pointer and is cast to its
// real type, such as the PFN_ types at the end.
typedef intptr_t(WINAPI* FARPROC)();

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

#define TRUE 1
#define FALSE 0

// -1 converted to a pointer sets every bit, a value apart from a null HANDLE.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define CREATE_SUSPENDED 0x00000004u

// a goes in the low byte and b in the high, each cut to 8 bits first: MAKEWORD(0x34, 0x12) is
// 0x1234, and LOBYTE and HIBYTE give 0x34 and 0x12 back.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define LOBYTE(w) ((BYTE)((w) & 0xFF))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xFF))

// HRESULT
#define S_OK ((HRESULT)0)
// The top bit is set, so as a signed HRESULT E_FAIL is negative; success codes such as S_OK are
// zero or above.
#define E_FAIL ((HRESULT)0x80004005L)

// Error codes (GetLastError).
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_READY 21L
#define ERROR_BAD_COMMAND 22L
#define ERROR_CRC 23L
#define ERROR_SEEK 25L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_FILE_EXISTS 80L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NOT_OWNER 288L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L
#define ERROR_IO_PENDING 997L
#define ERROR_IO_DEVICE 1117L
#define ERROR_DEVICE_NOT_CONNECTED 1167L

// CreateFileW
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
// Creation dispositions are single values 1 to 5, one per call; the access and share rights above
// are bits to OR together.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

// SetFilePointer
#define FILE_BEGIN 0
// The offset counts from the start, the current position or the end, in that order.
#define FILE_CURRENT 1
#define FILE_END 2

// GetDriveTypeW
#define DRIVE_UNKNOWN 0
// volumes::DriveType returns DRIVE_FIXED for C:, DRIVE_REMOVABLE or DRIVE_CDROM for tracked
// letters and DRIVE_NO_ROOT_DIR otherwise.
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// Waits
#define WAIT_OBJECT_0 0x00000000u
// A wait on several handles returns WAIT_OBJECT_0 + i for the i-th; WAIT_FAILED shares its bits
// with INFINITE, one a result, the other a timeout.
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Window messages and dialog results
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
// Its wParam carries the DBT_ event and, for volume events, lParam points to a
// DEV_BROADCAST_VOLUME.
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400

#define IDOK 1
#define IDCANCEL 2

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

#define ICON_SMALL 0
#define ICON_BIG 1

#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define MB_OK 0x00000000u
#define MB_ICONWARNING 0x00000030u
// Two names for one value.
#define MB_ICONEXCLAMATION 0x00000030u

// Common controls
#define ICC_WIN95_CLASSES 0x000000FFu

// Device change broadcasts
#define DBT_DEVNODES_CHANGED 0x0007
// volumes::Tracker sends only DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE, with
// DBT_DEVTYP_VOLUME records.
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002
#define DBT_DEVICEREMOVEPENDING 0x8003
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_OEM 0x00000000
#define DBT_DEVTYP_VOLUME 0x00000002
#define DBT_DEVTYP_PORT 0x00000003
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005
#define DBT_DEVTYP_HANDLE 0x00000006
// Set in dbcv_flags when a medium changed in a unit that stayed, not when the unit itself came or
// went.
#define DBTF_MEDIA 0x0001
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000

// SetupAPI
#define DIGCF_DEFAULT 0x00000001
// DIGCF_ values are bits to OR: DIGCF_PRESENT | DIGCF_DEVICEINTERFACE is 0x12.
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010
#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
// Several null-terminated strings followed by one more null, the form in which SPDRP_HARDWAREID
// returns a hardware id list.
#define REG_MULTI_SZ 7

// Device I/O control codes
#define IOCTL_SCSI_PASS_THROUGH 0x0004D004u
#define IOCTL_SCSI_PASS_THROUGH_DIRECT 0x0004D014u
#define FSCTL_DISMOUNT_VOLUME 0x00090020u
// Values for the DataIn field of the pass-through headers, saying which way data moves.
#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

// HID parser status
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000L)
// Success is positive as an NTSTATUS while these errors read negative, so a result >= 0 separates
// success from them.
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001L)
#define HIDP_STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0110007L)

// Windows' GUID layout, so the constants below are braced initialisers in either branch.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;

// Field by field rather than by memcmp, so padding bytes cannot affect the result.
inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
struct FILETIME {
    // Low half first: FileTimeUnits joins dwHighDateTime << 32 with dwLowDateTime, so {1, 2} means
    // 2 * 2^32 + 1.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct OVERLAPPED {
    // Offset and OffsetHigh share storage with Pointer through the union, so only one of the two
    // forms holds at a time.
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// Opaque here; the system layer keeps the real lock behind the pointer.
struct CRITICAL_SECTION {
    void* Impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

struct INITCOMMONCONTROLSEX {
    // dwSize holds sizeof the record, set by the caller before the call.
    DWORD dwSize;
    DWORD dwICC;
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;

struct POINT {
    LONG x;
    LONG y;
};

// SetupAPI records
struct SP_DEVINFO_DATA {
    // cbSize must hold sizeof(SP_DEVINFO_DATA) before the record goes to SetupAPI; the same holds
    // for the interface records below.
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    // DevicePath runs past the record's end: it is allocated with room for the whole path, while
    // cbSize holds the size of the fixed part only.
    WCHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W* PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// SCSI pass-through headers
struct SCSI_PASS_THROUGH {
    // Length is the header size; in this form the data buffer and sense bytes follow in the same
    // block, at DataBufferOffset and SenseInfoOffset from its start.
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG_PTR DataBufferOffset;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};
typedef SCSI_PASS_THROUGH* PSCSI_PASS_THROUGH;

struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    // The direct form points to a separate data buffer instead of an offset; only sense data still
    // follows by offset.
    PVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};
typedef SCSI_PASS_THROUGH_DIRECT* PSCSI_PASS_THROUGH_DIRECT;

// Device change broadcast records
struct DEV_BROADCAST_HDR {
    // Every broadcast record starts with these fields; dbch_devicetype says which record follows
    // and dbch_size how long it is.
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
typedef DEV_BROADCAST_HDR* PDEV_BROADCAST_HDR;

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    // Bit 0 is A:, so D: alone is 0x8, as volumes::Tracker builds it.
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
};
typedef DEV_BROADCAST_VOLUME* PDEV_BROADCAST_VOLUME;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    // dbcc_name runs past the record's end; dbcc_size covers the whole name.
    WCHAR dbcc_name[1];
};
typedef DEV_BROADCAST_DEVICEINTERFACE_W* PDEV_BROADCAST_DEVICEINTERFACE_W;

// HID records
struct HIDD_ATTRIBUTES {
    // Size must hold sizeof(HIDD_ATTRIBUTES) before HidD_GetAttributes fills in the ids.
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};
typedef HIDD_ATTRIBUTES* PHIDD_ATTRIBUTES;

typedef USHORT USAGE;
typedef USAGE* PUSAGE;

struct HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
};
typedef HIDP_CAPS* PHIDP_CAPS;

typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

enum HIDP_REPORT_TYPE { HidP_Input = 0, HidP_Output = 1, HidP_Feature = 2 };

struct HIDP_RANGE_OR_NOT {
    // IsRange picks the member: Range for a capability covering a run of usages, NotRange for a
    // single one.
    union {
        struct {
            USAGE UsageMin, UsageMax;
            USHORT StringMin, StringMax;
            USHORT DesignatorMin, DesignatorMax;
            USHORT DataIndexMin, DataIndexMax;
        } Range;
        struct {
            USAGE Usage, Reserved1;
            USHORT StringIndex, Reserved2;
            USHORT DesignatorIndex, Reserved3;
            USHORT DataIndex, Reserved4;
        } NotRange;
    };
};

struct HIDP_BUTTON_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    ULONG Reserved[10];
    HIDP_RANGE_OR_NOT u;
};
typedef HIDP_BUTTON_CAPS* PHIDP_BUTTON_CAPS;

struct HIDP_VALUE_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    BOOLEAN HasNull;
    UCHAR Reserved;
    USHORT BitSize;
    USHORT ReportCount;
    USHORT Reserved2[5];
    ULONG UnitsExp;
    ULONG Units;
    LONG LogicalMin, LogicalMax;
    LONG PhysicalMin, PhysicalMax;
    HIDP_RANGE_OR_NOT u;
};
typedef HIDP_VALUE_CAPS* PHIDP_VALUE_CAPS;

#endif  // !_WIN32

// Interface classes used by the library, written out from their published
// values so every backend agrees on them.
namespace sysguid {
// Outside the #if, so both branches and usbnames' paths and interfaces use the same values.
inline constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr GUID kCdRomInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr GUID kHidInterface = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}  // namespace sysguid

// Function types of the HID class library's entry points, as the loader
// resolves them by name.
typedef void(WINAPI* PFN_HidD_GetHidGuid)(LPGUID HidGuid);
// A pointer looked up by name is cast to one of these before the call; the BOOLEAN ones return
// nonzero on success, the HidP_ ones an NTSTATUS such as HIDP_STATUS_SUCCESS.
typedef BOOLEAN(WINAPI* PFN_HidD_SetFeature)(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
typedef BOOLEAN(WINAPI* PFN_HidD_GetFeature)(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
typedef BOOLEAN(WINAPI* PFN_HidD_SetOutputReport)(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
typedef BOOLEAN(WINAPI* PFN_HidD_GetInputReport)(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
typedef BOOLEAN(WINAPI* PFN_HidD_FreePreparsedData)(PHIDP_PREPARSED_DATA PreparsedData);
typedef BOOLEAN(WINAPI* PFN_HidD_GetPreparsedData)(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
typedef BOOLEAN(WINAPI* PFN_HidD_GetAttributes)(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
// The length is in and out: the array's capacity on entry, the entries written on return.
typedef NTSTATUS(WINAPI* PFN_HidP_GetSpecificButtonCaps)(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection,
                                                        USAGE Usage, PHIDP_BUTTON_CAPS ButtonCaps, PUSHORT ButtonCapsLength,
                                                        PHIDP_PREPARSED_DATA PreparsedData);
typedef NTSTATUS(WINAPI* PFN_HidP_GetSpecificValueCaps)(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection,
                                                       USAGE Usage, PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                                                       PHIDP_PREPARSED_DATA PreparsedData);
typedef NTSTATUS(WINAPI* PFN_HidP_GetCaps)(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
