/*
 * Registers the test dialog's template, a box holding the two labels, under kTemplateId through a
 * static ResourceRegistrar, and routes WM_TIMER and WM_DEVICECHANGE to CTestDlg's handlers.
 */
#include "fwtestdlg.h"

namespace fwtest {

namespace {
const fw::ControlTemplate s_controls[] = {
    {kLabelA, L"STATIC", L"first", 0x50020001u, 0, 7, 7, 155, 14},
    {kLabelB, L"STATIC", L"second", 0x50020000u, 0x20000u, 7, 24, 155, 12},
};
// The trailing 2 is the element count of s_controls.
const fw::DialogTemplate s_template = {kTemplateId, L"Test", 0x90C818C8u, 0, 0, 0, 169, 43, L"MS Shell Dlg", 8,
                                       s_controls,  2};
const fw::ResourceRegistrar s_reg(&s_template);
}  // namespace

const fw::DialogTemplate& TestTemplate() { return s_template; }

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_WM_TIMER()
ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

}  // namespace fwtest
