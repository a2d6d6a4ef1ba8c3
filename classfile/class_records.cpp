// The shared records of the CLASS library, defined by the program (the library refers to them
// as COMMON blocks). This file stays when the real library replaces the stand-in.
#include "classfile/class_library.h"

extern "C" {
COM_DEF com_;
RSCAN_DEF rscan_;
CRPAR_DEF crpar_;
CRDATA_DEF crdata_;
SASSET_DEF sasset_;
SASCET_DEF sascet_;
LTITLE_DEF ltitle_;
CLASS_CONV_DEF class_conv__;
CARCOM_DEF carcom_;
IND_DEF ind_;
}
