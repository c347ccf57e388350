-- The tables of a new client database file in creation order, with every column
-- declaration (columns added by upgrades included) written as the stored definition
-- spells it, one per line.
CREATE TABLE [SysTb] (
  [fguid] VARCHAR (38),
  [fcapdir] VARCHAR (50),
  [fNatBufSize] INTEGER,
  [fRealNum] INTEGER,
  [fPlayNum] INTEGER,
  [fTrunInterval] INTEGER,
  [fTrunnum] INTEGER,
  [fserverport] INTEGER,
  [frtspenable] INTEGER,
  [frtspport] INTEGER,
  [falarmSound] INTEGER
);
CREATE TABLE [JQDev] (
  [Id] INTEGER PRIMARY KEY,
  [ip] VARCHAR (15),
  [port] INTEGER,
  [guid] VARCHAR (38),
  [user] VARCHAR (20),
  [pass] VARCHAR (20),
  [devtype] INTEGER,
  [name] VARCHAR (50),
  [RDls] INTEGER,
  [jqWallID] INTEGER,
  [jqwndID] INTEGER,
  [jqsubwndID] INTEGER,
  [F]
);
CREATE TABLE [JQIDTOSIPID] (
  [Id] INTEGER PRIMARY KEY,
  [name] VARCHAR (200),
  [JQID] VARCHAR (50),
  [SIPID] VARCHAR (50),
  [Stake] VARCHAR (20),
  [pointx] VARCHAR (20),
  [pointy] VARCHAR (20)
);
CREATE TABLE [CHECKJQIDTOSIPID] (
  [Id] INTEGER PRIMARY KEY,
  [name] VARCHAR (200),
  [JQID] VARCHAR (50),
  [SIPID] VARCHAR (50)
);
CREATE TABLE [TVWallOutputLinkdev] (
  [Id] INTEGER PRIMARY KEY,
  [outID]INTEGER,
  [IP] VARCHAR (50),
  [port] INTEGER,
  [jqWallID] INTEGER,
  [wndID] INTEGER,
  [subwndID] INTEGER
);
CREATE TABLE [JQSysRecord] (
  [Id] INTEGER PRIMARY KEY,
  [ftime] datetime,
  [fdata] TEXT
);
CREATE TABLE [JQUserGroup] (
  [Id] INTEGER PRIMARY KEY,
  [fname] VARCHAR (50),
  [fNote] VARCHAR (256),
  [fright] VARCHAR (256)
);
CREATE TABLE [JQUser] (
  [Id] INTEGER PRIMARY KEY,
  [fname] VARCHAR (20),
  [fpass] VARCHAR (20),
  [fNote] VARCHAR (256),
  [fGroupID] INTEGER
);
CREATE TABLE [JQMaps] (
  [Id] INTEGER PRIMARY KEY,
  [fname] VARCHAR (50)
);
CREATE TABLE [JQCell] (
  [fId] INTEGER PRIMARY KEY,
  [fCellID] char (38),
  [fparentid] INTEGER,
  [fIndex] INTEGER UNIQUE
);
CREATE TABLE [JQCellCam] (
  [fId] INTEGER PRIMARY KEY,
  [fCellID] INTEGER,
  [fguid] VARCHAR (38),
  [fport] INTEGER
);
CREATE TABLE [JQDevPort] (
  [Id] INTEGER PRIMARY KEY,
  [port] INTEGER,
  [guid] VARCHAR (38),
  [fname] VARCHAR (50)
);
CREATE TABLE [JQNatDevInfo] (
  [Id] INTEGER PRIMARY KEY,
  [DevName] VARCHAR (50),
  [suser] VARCHAR (50),
  [spass] VARCHAR (50),
  [sip] VARCHAR (50),
  [guid] VARCHAR (38),
  [port] INTEGER,
  [devtype] INTEGER,
  [Rdls] INTEGER,
  [nsensor] INTEGER,
  [noutput] INTEGER,
  [fidx] INTEGER,
  [fstate] INTEGER,
  [cammers] INTEGER,
  [Nvsguid] VARCHAR (38)
);
CREATE TABLE [JQNvsInfo] (
  [Id] INTEGER PRIMARY KEY,
  [fname] VARCHAR (50),
  [fguid] VARCHAR (38),
  [fnodetype] INTEGER,
  [fServerport] INTEGER,
  [frecordpath] VARCHAR (20),
  [falarmrecord] INTEGER,
  [falarmout] INTEGER,
  [falarmlive] INTEGER,
  [ncam] INTEGER,
  [ninput] INTEGER,
  [noutput] INTEGER,
  [fjusttimeonlogin] INTEGER,
  [fjusttimeonhour] INTEGER,
  [fwebenable] INTEGER,
  [fhascell] INTEGER,
  [fhasNatDecode] INTEGER,
  [fnMaxCapcam] INTEGER,
  [fnMaxRealcam] INTEGER,
  [fwebport] INTEGER,
  [fonvifEventIP] VARCHAR (15),
  [frtspenable] INTEGER,
  [frtspport] INTEGER
);
CREATE TABLE [JQRDNatDevPort] (
  [Id] INTEGER PRIMARY KEY,
  [DevName] VARCHAR (50),
  [fcapture] INTEGER,
  [fmotion] INTEGER,
  [fBlind] INTEGER,
  [flost] INTEGER,
  [fport] INTEGER,
  [fSipID] VARCHAR (38),
  [fparentguid] VARCHAR (38),
  [fNvsguid] VARCHAR (38)
);
CREATE TABLE [JQRDDevSensor] (
  [Id] INTEGER PRIMARY KEY,
  [DevName] VARCHAR (50),
  [ftypeid] INTEGER,
  [fport] INTEGER,
  [frate] INTEGER,
  [finput] INTEGER,
  [foutput] INTEGER,
  [fisudp] INTEGER,
  [fcomthread] INTEGER,
  [fip] VARCHAR (38),
  [Nvsguid] VARCHAR (38)
);
CREATE TABLE [JQSipUp] (
  [Id] INTEGER PRIMARY KEY,
  [ip] VARCHAR (15),
  [port] INTEGER,
  [localport] INTEGER,
  [UpSipID] VARCHAR (38),
  [user] VARCHAR (20),
  [pass] VARCHAR (20),
  [name] VARCHAR (50)
);
CREATE TABLE [TVWall] (
  [frow] INTEGER,
  [frol] INTEGER
);
CREATE TABLE [TVWallScreen] (
  [fId] INTEGER PRIMARY KEY,
  [fout] INTEGER
);
CREATE TABLE [TVWallOutputLinkSur] (
  [fId] INTEGER PRIMARY KEY,
  [fout] INTEGER,
  [fsur] VARCHAR (38)
);
CREATE TABLE [JQScencs] (
  [fId] INTEGER PRIMARY KEY,
  [fname] VARCHAR (50),
  [fdiv] INTEGER,
  [fport] INTEGER
);
CREATE TABLE [JQScencsDetil] (
  [fId] INTEGER PRIMARY KEY,
  [fScenceid] INTEGER,
  [fdivId] INTEGER,
  [fguid] VARCHAR (38),
  [fport] INTEGER
);
CREATE TABLE [JQTVScencs] (
  [fId] INTEGER PRIMARY KEY,
  [fname] VARCHAR (50),
  [fdiv] INTEGER,
  [fport] INTEGER
);
CREATE TABLE [JQTVWallScencs] (
  [fId] INTEGER PRIMARY KEY,
  [fname] VARCHAR (50)
);
CREATE TABLE [JQTVScencsDetil] (
  [fId] INTEGER PRIMARY KEY,
  [fScenceid] INTEGER,
  [fdivId] INTEGER,
  [fguid] VARCHAR (38),
  [fport] INTEGER
);
CREATE TABLE [JQSipID] (
  [fId] INTEGER PRIMARY KEY,
  [fGuid] VARCHAR (38),
  [fSipID] VARCHAR (20)
);
