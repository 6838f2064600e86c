Firmware Name:Seed
Firmware Revision:1.00
Release date:01/01/2000
Firmware compatibility:all
"Comments:a, b"
Reserved
Reserved
Reserved
Reserved
Reserved
{	N<Â!±!wÝ›’nüÞjÐ´fIJ~§