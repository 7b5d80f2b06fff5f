// Resource ids of the application.
#pragma once

#define IDD_TAVREL_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_STATIC_TIME 1000
#define IDC_STATIC_STATUS 1001

#define ID_TIMER_SEND_DATETIME 4096
#define ID_TIMER_CONNECT_AHEAD 4097
