Firmware Name:X
"Firmware Revision:1,2"
