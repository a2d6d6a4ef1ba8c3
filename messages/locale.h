// Numbers and times are written and read in the "C" locale whatever the user's environment.
#ifndef VEK_MESSAGES_LOCALE_H
#define VEK_MESSAGES_LOCALE_H

// Sets LC_NUMERIC and LC_TIME of the process to "C". Call after anything (GTK) that runs
// setlocale with the user's environment.
void use_c_locale_for_numbers();

#endif  // VEK_MESSAGES_LOCALE_H
