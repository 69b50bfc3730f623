// Resource and control ids of the Tonarium Mixer panel, shared by the resource
// script and every window backend.
#ifndef TONARIUM_RESOURCE_H
#define TONARIUM_RESOURCE_H

#define IDD_TONARIUM_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_EXPORT_DIALOG 103
#define IDD_PROGRESS_DIALOG 104
#define IDD_BEAT_RATE_DIALOG 105

#ifndef IDC_STATIC
// The guard keeps a definition that an earlier include has made.
#define IDC_STATIC (-1)
#endif

#define IDC_TONE_1 1000
#define IDC_TONE_2 1001
#define IDC_TONE_3 1002
#define IDC_TONE_4 1003
#define IDC_TONE_5 1004
#define IDC_TONE_6 1005
// This id sits between tones 6 and 7, so a tone's id cannot be computed as IDC_TONE_1 plus an
// index beyond the sixth.
#define IDC_ZERO 1006
#define IDC_TONE_7 1007
#define IDC_TONE_8 1008
#define IDC_TONE_9 1009
#define IDC_ARP_SPEED 1010
#define IDC_RANDOM 1011
#define IDC_ARP_LEVEL 1012
#define IDC_ECHO_DELAY 1013
// The other frequency ids start at 1026, so this one does not join their run.
#define IDC_FREQ_1 1014
#define IDC_ARP_1 1015
#define IDC_ARP_2 1016
#define IDC_ARP_3 1017
#define IDC_ARP_4 1018
#define IDC_ARP_5 1019
#define IDC_ARP_6 1020
#define IDC_ARP_7 1021
// Breaks the arp run in the same way: IDC_ARP_7 is 1021, but IDC_ARP_8 is 1023.
#define IDC_DONATE 1022
#define IDC_ARP_8 1023
#define IDC_ARP_9 1024
#define IDC_ECHO_LEVEL 1025
#define IDC_FREQ_2 1026
#define IDC_FREQ_3 1027
#define IDC_FREQ_4 1028
#define IDC_FREQ_5 1029
#define IDC_FREQ_6 1030
#define IDC_FREQ_7 1031
#define IDC_FREQ_8 1032
#define IDC_FREQ_9 1033
#define IDC_SCALE 1034
#define IDC_WHITE_NOISE 1035
#define IDC_DEFAULT 1036
#define IDC_DELAY_FROM_ARP 1037
#define IDC_KEY_VOLUME 1038
#define IDC_ARP_PERIOD_TEXT 1039
#define IDC_ECHO_DELAY_TEXT 1040
#define IDC_EXPORT_MINUTES 1041
#define IDC_PROGRESS_TEXT 1042
#define IDC_PROGRESS_BAR 1043
// The highest control id so far; a new one must not repeat a number above.
#define IDC_BEAT_RATE 1044

#endif
