// The one list: declaring here is allowed.
Q_DECLARE_LOGGING_CATEGORY(lcPlanted)
