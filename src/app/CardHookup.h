#pragma once

// Lets the main window's name search show its findings on the student card.
void installStudentCard();
