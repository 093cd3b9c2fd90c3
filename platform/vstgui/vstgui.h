// Everything of our GUI toolkit layer in one include.
#pragma once
#include "platform/vstgui/VSTGUIBase.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CView.h"
#include "platform/vstgui/CVSTGUITimer.h"
#include "platform/vstgui/IPlatformTextEdit.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CNewFileSelector.h"
