// Default texts of the vocabulary settings: names each followed by "%".
#pragma once

const char* GetDefaultPresetAttributes();
const char* GetDefaultPresetStyles();
const char* GetDefaultOldPresetCategories();
// Categories, each followed by its sub-categories with a leading "\".
const char* GetDefaultPresetCategories();
